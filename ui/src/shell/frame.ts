// The window's own operations that the page may ask for: close, minimise, toggle maximise, start dragging, the
// frame's light or dark theme, and the read-only queries. They travel over the command bridge under the names
// "window.<operation>"; both hosts answer them beside the application's commands (the desktop window acts on its
// GTK window, the headless host on its pretend window). Their failures are ignored: the page keeps working with
// whatever the window does.
import { invoke } from '../bridge';

async function frameCall<T>(name: string, args?: object): Promise<T | null> {
  try {
    return await invoke<T>(name, args);
  } catch {
    return null;
  }
}

export const frame = {
  /** Asks the window to close; the shell decides what closing means (tray, quit question). */
  close: () => void frameCall('window.close'),
  minimize: () => void frameCall('window.minimize'),
  toggleMaximize: () => frameCall('window.toggle_maximize').then(() => undefined),
  /** Starts moving the window with the pointer; called while the button is down on a drag strip. */
  startDragging: () => void frameCall('window.start_dragging'),
  /** The frame's theme: "light", "dark", or null to follow the system. */
  setTheme: (theme: 'light' | 'dark' | null) => frameCall('window.set_theme', { theme }).then(() => undefined),
  isMaximized: async () => (await frameCall<boolean>('window.is_maximized')) === true,
};
