// The global lumvara.js defines for a page: LumvaraControl, whose create()
// gives a control with the methods, properties and events of the type
// library (lumvara.d.ts, generated from it, beside this file).

type LumvaraControlInstance = import("./lumvara").Lumvara & {
  /** The canvas the control's pictures are painted on. */
  readonly canvas: HTMLCanvasElement;
  /** Pictures painted so far, and the last one's delay from the host in ms. */
  readonly paints: number;
  readonly lastPaintDelay: number;
  /** The last picture's delay in ms from its camera frame reaching the player; 0 when it showed no frame. */
  readonly lastFrameDelay: number;
  /** Called after each painted picture on either path (frameDelayMs: camera frame reaching the player → paint). */
  onpaint: ((sequence: number, delayMs: number, frameDelayMs: number) => void) | null;
  /**
   * How this control's pictures reach the page, chosen by lumvara.js when the control is created:
   * "stream" when the browser decodes H.264 with WebCodecs (VideoDecoder, a secure context such as a
   * page from 127.0.0.1): the page decodes the camera's own frames (JPEG pictures unchanged);
   * "composed" otherwise: the host sends the control's composed picture as JPEG. A stream-path
   * control whose camera turns out to send H.265, or whose decoder keeps failing, switches itself to
   * "composed" for good.
   */
  readonly delivery: "stream" | "composed";
  /**
   * On the stream path: the transparent canvas over `canvas` that shows everything the control draws
   * over its video (focus frame, on-screen texts and time stamp, messages), as the host draws it; the
   * decoded picture on `canvas` is mirrored, cut and placed as the control lays it out. Null until the
   * first overlay arrives, and on the composed path.
   */
  readonly overlayCanvas: HTMLCanvasElement | null;
  /** The serial of the overlay shown; it changes only when the overlay does. 0 before the first. */
  readonly overlaySerial: number;
  /** The control's own picture as the host composes it, lossless (a PNG), for comparing views. */
  composedPicture(): Promise<{ width: number; height: number; picture: Blob }>;
  /** PlayVideo on the camera the host was started with (--demo-camera). */
  playDemo(): Promise<number>;
  /** The control's property page drawn at width x height device pixels (default 400 x 160). */
  propertyPage(width?: number, height?: number): Promise<LumvaraPropertyPage>;
  /** Tears the control down (its StopVideo path) and removes its canvas. */
  destroy(): Promise<void>;
};

interface LumvaraPropertyPage {
  caption: string;
  width: number;
  height: number;
  /** The page's picture, a JPEG. */
  picture: Blob;
}

interface LumvaraRecordQuery {
  ip: string;
  port: number;
  user: string;
  pwd: string;
  /** "YYYY-MM-DDTHH:MM" or with ":SS" */
  from: string;
  to: string;
}

declare const LumvaraControl: {
  create(element: HTMLElement): Promise<LumvaraControlInstance>;
  records(query: LumvaraRecordQuery): Promise<Array<{ name: string; size: number }>>;
};
