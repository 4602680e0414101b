// The handle between the two tables, dragged to share the height between them.
import { $ } from '../helpers/dom.js';

export function setUpResizeHandle() {
  const handle = $('resize-handle');
  const mainArea = $('main-area');
  const positions = $('positions-section');
  const orders = $('orders-section');
  let drag = null;

  handle.addEventListener('mousedown', (event) => {
    event.preventDefault();
    const usable = mainArea.clientHeight - handle.offsetHeight;
    if (usable <= 0) return;
    drag = {
      startY: event.clientY,
      usable,
      positionsShare: positions.offsetHeight / usable,
      ordersShare: orders.offsetHeight / usable,
    };
    handle.classList.add('dragging');
    document.body.style.cursor = 'ns-resize';
    document.body.style.userSelect = 'none';
  });

  document.addEventListener('mousemove', (event) => {
    if (!drag) return;
    const change = (event.clientY - drag.startY) / drag.usable;
    let top = drag.positionsShare + change;
    let bottom = drag.ordersShare - change;
    if (top < 0.15) {
      top = 0.15;
      bottom = 0.85;
    }
    if (bottom < 0.15) {
      bottom = 0.15;
      top = 0.85;
    }
    positions.style.flex = `${top} 1 0px`;
    orders.style.flex = `${bottom} 1 0px`;
  });

  document.addEventListener('mouseup', () => {
    if (!drag) return;
    drag = null;
    handle.classList.remove('dragging');
    document.body.style.cursor = '';
    document.body.style.userSelect = '';
  });
}
