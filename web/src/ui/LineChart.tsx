// A small vector line chart: shaded area, a dot per point, five guide lines
// with value labels, and the first and last labels along the bottom.

import { useId } from 'react';

export interface ChartPoint {
  label: string;
  value: number;
}

export const CHART_WIDTH = 640;
const LEFT = 56;
const RIGHT = 16;
const TOP = 16;
const BOTTOM = 28;
const PLOT_WIDTH = CHART_WIDTH - LEFT - RIGHT;

/** The chart's drawing in its own units, so it can be checked without a browser. */
export function chartGeometry(points: ChartPoint[], height = 200) {
  const plotHeight = height - TOP - BOTTOM;
  let lo = Math.min(...points.map((p) => p.value));
  let hi = Math.max(...points.map((p) => p.value));
  if (lo === hi) {
    lo = lo === 0 ? 0 : lo * 0.95;
    hi = hi === 0 ? 1 : hi * 1.05;
  }
  const span = hi - lo || 1;
  const n = points.length;
  const x = (i: number) => LEFT + (n === 1 ? PLOT_WIDTH / 2 : (i / (n - 1)) * PLOT_WIDTH);
  const y = (v: number) => TOP + plotHeight - ((v - lo) / span) * plotHeight;
  const bottom = TOP + plotHeight;
  const dots = points.map((p, i) => ({ x: x(i), y: y(p.value) }));
  const guides = [0, 1, 2, 3, 4].map((s) => {
    const value = lo + (span * s) / 4;
    return { value, y: y(value) };
  });
  const area =
    n >= 2 ? [`${LEFT},${bottom}`, ...dots.map((d) => `${d.x},${d.y}`), `${dots[n - 1].x},${bottom}`].join(' ') : null;
  const line = n >= 2 ? dots.map((d) => `${d.x},${d.y}`).join(' ') : null;
  return { lo, hi, span, dots, guides, area, line, bottom, plotHeight };
}

export function LineChart(props: {
  points: ChartPoint[];
  height?: number;
  color?: string;
  format?: (value: number) => string;
}) {
  const { points, height = 200, color = '#7cf3e3' } = props;
  const format = props.format ?? ((v: number) => v.toFixed(2));
  const gradientId = `tq-chart-${useId().replace(/[^a-zA-Z0-9_-]/g, '')}`;
  if (points.length === 0) {
    return <div className="flex items-center justify-center py-10 text-sm text-surface-muted">No data yet.</div>;
  }
  const g = chartGeometry(points, height);
  return (
    <svg
      viewBox={`0 0 ${CHART_WIDTH} ${height}`}
      preserveAspectRatio="none"
      className="block w-full"
      style={{ height }}
      role="img"
    >
      <defs>
        <linearGradient id={gradientId} x1="0" y1="0" x2="0" y2="1">
          <stop offset="0" stopColor={color} stopOpacity={0.28} />
          <stop offset="1" stopColor={color} stopOpacity={0} />
        </linearGradient>
      </defs>
      {g.guides.map((guide, i) => (
        <g key={i}>
          <line x1={LEFT} x2={CHART_WIDTH - RIGHT} y1={guide.y} y2={guide.y} stroke="#232a3b" strokeWidth={1} />
          <text x={48} y={guide.y + 3} textAnchor="end" fontSize={10} fill="#5c6577">
            {format(guide.value)}
          </text>
        </g>
      ))}
      {g.area && <polygon points={g.area} fill={`url(#${gradientId})`} />}
      {g.line && (
        <polyline points={g.line} fill="none" stroke={color} strokeWidth={2} strokeLinejoin="round" strokeLinecap="round" />
      )}
      {g.dots.map((d, i) => (
        <circle key={i} cx={d.x} cy={d.y} r={3} fill={color} />
      ))}
      <text x={LEFT} y={height - 8} textAnchor="start" fontSize={10} fill="#5c6577">
        {points[0].label}
      </text>
      {points.length >= 2 && (
        <text x={CHART_WIDTH - RIGHT} y={height - 8} textAnchor="end" fontSize={10} fill="#5c6577">
          {points[points.length - 1].label}
        </text>
      )}
    </svg>
  );
}
