// The diagram's view transform: an offset and a scale applied to the drawing, with fit-to-view and zoom
// about a point. Panning and zooming change only this, never the layout.

export interface ViewTransform {
  x: number;
  y: number;
  k: number;
}

export interface Bounds {
  minX: number;
  minY: number;
  maxX: number;
  maxY: number;
}

export const MIN_SCALE = 0.05;
export const MAX_SCALE = 2.5;
export const INITIAL_TRANSFORM: ViewTransform = { x: 40, y: 40, k: 1 };
export const WHEEL_OUT = 0.92;
export const WHEEL_IN = 1.08;
export const BUTTON_STEP = 1.15;

const clampScale = (k: number) => Math.min(MAX_SCALE, Math.max(MIN_SCALE, k));

/** The whole content, with a 40 px margin, centred in the view and never enlarged past 100 %. */
export function fitTransform(bounds: Bounds, viewWidth: number, viewHeight: number): ViewTransform {
  const w = bounds.maxX - bounds.minX + 80;
  const h = bounds.maxY - bounds.minY + 80;
  const k = Math.min(1, Math.max(MIN_SCALE, Math.min(viewWidth / w, viewHeight / h)));
  return {
    k,
    x: (viewWidth - w * k) / 2 - bounds.minX * k + 40 * k,
    y: (viewHeight - h * k) / 2 - bounds.minY * k + 40 * k,
  };
}

/** Zooms by `factor` keeping the view point (p, q) over the same spot of the drawing. */
export function zoomAt(t: ViewTransform, p: number, q: number, factor: number): ViewTransform {
  const k = clampScale(t.k * factor);
  return { k, x: p - ((p - t.x) * k) / t.k, y: q - ((q - t.y) * k) / t.k };
}

/** The wheel zooms out when scrolling down and in when scrolling up. */
export const wheelFactor = (deltaY: number) => (deltaY > 0 ? WHEEL_OUT : WHEEL_IN);

export const zoomLabel = (k: number) => `${Math.round(k * 100)}%`;
