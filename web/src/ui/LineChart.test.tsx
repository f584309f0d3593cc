// @vitest-environment jsdom
import { cleanup, render } from '@testing-library/react';
import { afterEach, expect, it } from 'vitest';
import { LineChart } from './LineChart';

afterEach(cleanup);

it('two charts on one page each shade their area in their own colour', () => {
  const points = [
    { label: 'Jan', value: 1 },
    { label: 'Feb', value: 3 },
  ];
  const { container } = render(
    <>
      <LineChart points={points} />
      <LineChart points={points} color="#3b82f6" />
    </>,
  );
  const fills = [...container.querySelectorAll('polygon')].map((p) => p.getAttribute('fill'));
  expect(new Set(fills).size).toBe(2);
  const colours = fills.map((f) => {
    const id = f!.slice('url(#'.length, -1);
    return container.querySelector(`[id="${id}"] stop`)?.getAttribute('stop-color');
  });
  expect(colours).toEqual(['#7cf3e3', '#3b82f6']);
  expect(container.textContent).toContain('Jan');
  expect(container.textContent).toContain('Feb');
});

it('an empty series says so instead of drawing', () => {
  const { container } = render(<LineChart points={[]} />);
  expect(container.textContent).toBe('No data yet.');
  expect(container.querySelector('svg')).toBeNull();
});
