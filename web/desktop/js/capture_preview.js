// The capture preview: shows the cut-out picture it is sent and hands it to the host to be
// saved or copied; only a PNG data URL is ever held.
(function () {
  'use strict';
  var PREFIX = 'data:image/png;base64,';
  var ipcRenderer = require('electron').ipcRenderer;
  var img = BtPage.$id('preview-image');
  var held = null;

  ipcRenderer.on('display-image', function (event, dataUrl) {
    if (typeof dataUrl === 'string' && dataUrl.indexOf(PREFIX) === 0) {
      held = dataUrl;
      img.src = dataUrl;
      img.alt = '캡처된 이미지';
    } else {
      console.error('잘못된 이미지 데이터 URL을 받았습니다:', dataUrl);
      img.alt = '이미지를 불러올 수 없습니다.';
    }
  });

  BtPage.$id('save-btn').addEventListener('click', function () {
    if (held) ipcRenderer.send('save-image', held);
    else console.warn('저장할 이미지 데이터가 없습니다.');
  });
  BtPage.$id('copy-btn').addEventListener('click', function () {
    if (held) ipcRenderer.send('copy-image', held);
    else console.warn('복사할 이미지 데이터가 없습니다.');
  });
  BtPage.$id('cancel-btn').addEventListener('click', function () {
    ipcRenderer.send('cancel-preview');
  });
})();
