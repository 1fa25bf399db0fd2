// The selection overlay: a drag marks a rectangle, which goes to the host in device pixels;
// an empty selection or Escape cancels the capture.
(function () {
  'use strict';
  var ipcRenderer = require('electron').ipcRenderer;
  var overlay = BtPage.$id('overlay');
  var box = BtPage.$id('selection');
  var dragging = false;
  var startX = 0, startY = 0;

  function place(x, y) {
    box.style.left = Math.min(startX, x) + 'px';
    box.style.top = Math.min(startY, y) + 'px';
    box.style.width = Math.abs(x - startX) + 'px';
    box.style.height = Math.abs(y - startY) + 'px';
  }

  overlay.addEventListener('mousedown', function (e) {
    dragging = true;
    startX = e.clientX;
    startY = e.clientY;
    place(startX, startY);
    box.style.display = 'block';
  });

  document.addEventListener('mousemove', function (e) {
    if (dragging) place(e.clientX, e.clientY);
  });

  document.addEventListener('mouseup', function () {
    if (!dragging) return;
    dragging = false;
    box.style.display = 'none';
    var left = parseInt(box.style.left, 10) || 0;
    var top = parseInt(box.style.top, 10) || 0;
    var width = parseInt(box.style.width, 10) || 0;
    var height = parseInt(box.style.height, 10) || 0;
    if (width > 0 && height > 0) {
      var ratio = window.devicePixelRatio || 1;
      ipcRenderer.send('capture-data', {
        x: Math.floor(left * ratio), y: Math.floor(top * ratio),
        width: Math.floor(width * ratio), height: Math.floor(height * ratio)
      });
    } else {
      ipcRenderer.send('cancel-capture');
    }
  });

  document.addEventListener('keydown', function (e) {
    if (e.key === 'Escape') ipcRenderer.send('cancel-capture');
  });
})();
