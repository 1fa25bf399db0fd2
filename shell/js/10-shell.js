// Page API: the `shell` namespace.
(function () {
  'use strict';
  var H = window.__HOST__;
  if (!H || H.shell) return;
  var invoke = H.core.invoke;
  function Command(program, args, options) {
    this.program = program;
    this.args = args === undefined ? [] : [].concat(args);
    this.options = options || {};
  }
  Command.create = function (program, args, options) { return new Command(program, args, options); };
  Command.prototype.execute = function () {
    return invoke('plugin:shell|execute', { program: this.program, args: this.args, options: this.options });
  };
  Command.prototype.spawn = function () {
    return invoke('plugin:shell|spawn', { program: this.program, args: this.args, options: this.options });
  };
  var ns = {
    Command: Command,
    open: function (path, openWith) { return invoke('plugin:shell|open', { path: String(path), with: openWith || null }); },
    kill: function (pid) { return invoke('plugin:shell|kill', { cmd: 'killChild', pid: pid }); },
    stdinWrite: function (pid, buffer) { return invoke('plugin:shell|stdin_write', { pid: pid, buffer: buffer }); }
  };
  Object.defineProperty(H, 'shell', { value: ns, writable: false, enumerable: false, configurable: false });
})();
