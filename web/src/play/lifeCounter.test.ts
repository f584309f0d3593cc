import { describe, expect, it } from 'vitest';
import { isOut, readStoredTable, setupPlayers, stepCommanderDamage, stepLife } from './lifeCounter';

describe('life counter', () => {
  it('sets up named players at the starting life with a damage slot per player', () => {
    expect(setupPlayers(3, 30)).toEqual([
      { name: 'Player 1', life: 30, cmdDmg: [0, 0, 0] },
      { name: 'Player 2', life: 30, cmdDmg: [0, 0, 0] },
      { name: 'Player 3', life: 30, cmdDmg: [0, 0, 0] },
    ]);
  });

  it.each([
    ['1 life minus 5', { life: -4, cmdDmg: [0, 0] }, true],
    ['exactly 0 life', { life: 0, cmdDmg: [0, 0] }, true],
    ['21 from one commander at 40 life', { life: 40, cmdDmg: [0, 21, 0] }, true],
    ['20 from each of two commanders', { life: 1, cmdDmg: [0, 20, 20] }, false],
  ])('out: %s', (_name, player, out) => {
    expect(isOut(player)).toBe(out);
  });

  it('life has no bounds', () => {
    expect(stepLife(stepLife(setupPlayers(2, 1), 0, -5), 0, -5)[0].life).toBe(-9);
  });

  it('commander damage moves life the other way, never below 0; "−" at 0 changes nothing', () => {
    let players = setupPlayers(2, 40);
    players = stepCommanderDamage(players, 0, 1, 1);
    players = stepCommanderDamage(players, 0, 1, 1);
    expect(players[0]).toMatchObject({ life: 38, cmdDmg: [0, 2] });
    players = stepCommanderDamage(players, 0, 1, -1);
    expect(players[0]).toMatchObject({ life: 39, cmdDmg: [0, 1] });
    players = stepCommanderDamage(players, 0, 1, -1);
    const atZero = players;
    expect(stepCommanderDamage(atZero, 0, 1, -1)).toBe(atZero);
    expect(atZero[0]).toMatchObject({ life: 40, cmdDmg: [0, 0] });
    expect(atZero[1]).toMatchObject({ life: 40, cmdDmg: [0, 0] });
  });
});

describe('stored table of the phone counter', () => {
  it.each([
    [null, 4, 40],
    ['not json', 4, 40],
    ['[]', 4, 40],
    ['{"seats":5,"startLife":30}', 4, 40],
    ['{"seats":"3","startLife":30}', 4, 40],
    ['{"seats":3,"startLife":25}', 3, 25],
    ['{"seats":2,"startLife":999}', 2, 999],
    ['{"seats":2,"startLife":1}', 2, 1],
    ['{"seats":2,"startLife":0}', 2, 40],
    ['{"seats":2,"startLife":-20}', 2, 40],
    ['{"seats":2,"startLife":1000}', 2, 40],
    ['{"seats":2,"startLife":20.5}', 2, 40],
    ['{"seats":2,"startLife":"20"}', 2, 40],
    ['{"seats":2}', 2, 40],
  ])('%s → %i seats at %i', (raw, seats, startLife) => {
    expect(readStoredTable(raw)).toEqual({ seats, startLife });
  });
});
