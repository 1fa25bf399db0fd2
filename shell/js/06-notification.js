// Page API: the `notification` namespace.
(function () {
  'use strict';
  var H = window.__HOST__;
  if (!H || H.notification) return;
  var invoke = H.core.invoke;
  function call(name) { return function (args) { return invoke('plugin:notification|' + name, args || {}); }; }
  var ns = {
    isPermissionGranted: call('is_permission_granted'),
    requestPermission: call('request_permission'),
    sendNotification: function (o) { return invoke('plugin:notification|notify', { options: typeof o === 'string' ? { title: o } : o }); },
    registerActionTypes: call('register_action_types'),
    pending: call('get_pending'),
    cancel: call('cancel'),
    cancelAll: call('cancel_all'),
    active: call('get_active'),
    removeActive: call('remove_active'),
    createChannel: call('create_channel'),
    removeChannel: call('delete_channel'),
    channels: call('list_channels')
  };
  Object.defineProperty(H, 'notification', { value: ns, writable: false, enumerable: false, configurable: false });
})();
