export * from './bridge';
export * from './commands';
export * from './plugins';
export type * from './types';
