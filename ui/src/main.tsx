// Entry of the front end: mounts the root into the page's one element, #app.
import { render } from 'preact';
import { signal } from '@preact/signals';
import { errorKey, invoke } from './bridge';

interface DiagState {
  unseen_crash: number | boolean | null;
}

// Whether the application answered through the bridge: "pending", "ready" or the error key.
const bridgeState = signal('pending');

function App() {
  return (
    <main class="app-frame" data-bridge={bridgeState.value}>
      <h1>Quorbitex Wi-Fi Manager</h1>
    </main>
  );
}

const mount = document.getElementById('app');
if (mount) render(<App />, mount);

invoke<DiagState>('diag_state').then(
  () => (bridgeState.value = 'ready'),
  (e: unknown) => (bridgeState.value = errorKey(e)),
);
