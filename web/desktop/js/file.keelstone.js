/*
 * FileWithForm: a chunked form upload. It sends a File in pieces of `chunkSize` bytes as
 * multipart form posts (XMLHttpRequest); each piece
 * carries its index, the piece count and the file name. Pages load it, no script calls it.
 */
(function (global) {
  'use strict';

  function FileWithForm(options) {
    if (!(this instanceof FileWithForm)) return new FileWithForm(options);
    options = options || {};
    this.url = options.url || '';
    this.chunkSize = options.chunkSize > 0 ? options.chunkSize : 1024 * 1024;
    this.fields = options.fields || {};
    this.headers = options.headers || {};
    this.onProgress = typeof options.onProgress === 'function' ? options.onProgress : function () {};
  }

  FileWithForm.prototype.chunkCount = function (file) {
    return Math.max(1, Math.ceil((file && file.size ? file.size : 0) / this.chunkSize));
  };

  FileWithForm.prototype.sendChunk = function (file, index, total) {
    var self = this;
    return new Promise(function (resolve, reject) {
      var form = new FormData();
      Object.keys(self.fields).forEach(function (k) { form.append(k, self.fields[k]); });
      form.append('chunkIndex', String(index));
      form.append('chunkCount', String(total));
      form.append('fileName', file.name || 'file');
      form.append('file', file.slice(index * self.chunkSize, (index + 1) * self.chunkSize), file.name || 'file');
      var xhr = new XMLHttpRequest();
      xhr.open('POST', self.url);
      Object.keys(self.headers).forEach(function (k) { xhr.setRequestHeader(k, self.headers[k]); });
      xhr.onload = function () {
        if (xhr.status >= 200 && xhr.status < 300) resolve(xhr.responseText);
        else reject(new Error('upload failed: HTTP ' + xhr.status));
      };
      xhr.onerror = function () { reject(new Error('upload failed: network error')); };
      xhr.send(form);
    });
  };

  FileWithForm.prototype.upload = function (file) {
    var self = this;
    if (!self.url) return Promise.reject(new Error('upload failed: no URL'));
    var total = self.chunkCount(file);
    var last = Promise.resolve();
    var answers = [];
    for (var i = 0; i < total; i++) {
      (function (index) {
        last = last.then(function () { return self.sendChunk(file, index, total); }).then(function (text) {
          answers.push(text);
          self.onProgress(index + 1, total);
        });
      })(i);
    }
    return last.then(function () { return answers; });
  };

  global.FileWithForm = FileWithForm;
})(typeof window !== 'undefined' ? window : this);
