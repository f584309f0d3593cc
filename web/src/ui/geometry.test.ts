// Placement of the context menu, the line chart and the hover preview.
import { describe, expect, it } from 'vitest';
import { chartGeometry } from './LineChart';
import { menuPlacement } from './ContextMenu';
import { previewPosition } from './CardHoverPreview';

describe('context menu placement', () => {
  it.each([
    // x, y, entries, window → left, top, submenus leftwards
    [1430, 300, 4, [1440, 900], { left: 1230, top: 300, submenuLeft: true }],
    [400, 880, 12, [1440, 900], { left: 400, top: 500, submenuLeft: false }],
    [400, 3, 3, [1440, 900], { left: 400, top: 8, submenuLeft: false }],
    [1020, 100, 2, [1440, 900], { left: 1020, top: 100, submenuLeft: false }],
    [1021, 100, 2, [1440, 900], { left: 1021, top: 100, submenuLeft: true }],
  ])('right click at (%d, %d) with %d entries', (x, y, n, [w, h], expected) => {
    expect(menuPlacement(x, y, n, w, h)).toEqual(expected);
  });
});

describe('line chart geometry', () => {
  it('one point: a centred dot, no line or area, guides from 0.95× to 1.05×', () => {
    const g = chartGeometry([{ label: 'Mon', value: 10 }]);
    expect(g.dots).toEqual([{ x: 56 + 284, y: 16 + 156 - 0.5 * 156 }]);
    expect(g.line).toBeNull();
    expect(g.area).toBeNull();
    expect(g.guides[0].value).toBeCloseTo(9.5);
    expect(g.guides[4].value).toBeCloseTo(10.5);
  });

  it('all zeros: guides from 0 to 1, dots on the bottom guide', () => {
    const g = chartGeometry([
      { label: 'a', value: 0 },
      { label: 'b', value: 0 },
    ]);
    expect(g.guides.map((x) => x.value)).toEqual([0, 0.25, 0.5, 0.75, 1]);
    expect(g.dots.map((d) => d.y)).toEqual([g.guides[0].y, g.guides[0].y]);
    expect(g.dots.map((d) => d.x)).toEqual([56, 624]);
  });

  it('negative values follow the data, and the area closes on the plot bottom', () => {
    const g = chartGeometry(
      [
        { label: 'a', value: -4 },
        { label: 'b', value: 0 },
        { label: 'c', value: 4 },
      ],
      244,
    );
    expect([g.lo, g.hi]).toEqual([-4, 4]);
    expect(g.bottom).toBe(16 + 200);
    expect(g.dots).toEqual([
      { x: 56, y: 216 },
      { x: 340, y: 116 },
      { x: 624, y: 16 },
    ]);
    expect(g.area).toBe('56,216 56,216 340,116 624,16 624,216');
    expect(g.line).toBe('56,216 340,116 624,16');
  });
});

describe('hover preview position', () => {
  it.each([
    [100, 400, { left: 124, top: 144 }],
    [1300, 400, { left: 1300 - 24 - 366, top: 144 }],
    [100, 50, { left: 124, top: 12 }],
    [100, 880, { left: 124, top: 900 - 512 - 12 }],
  ])('pointer at (%d, %d)', (x, y, expected) => {
    expect(previewPosition(x, y, 1440, 900)).toEqual(expected);
  });
});
