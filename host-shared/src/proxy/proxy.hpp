#pragma once
// The pages' HTTP proxy: one request per call, performed natively, answered as data.
//
// Every REST call of the pages to the tenant server ends here. The proxy adds no
// authentication of its own (the page supplies `Authorization` and `X-Tenant-Code`);
// any HTTP status, 4xx and 5xx included, is a success answer.
#include <functional>

#include "proxy/proxy_types.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace bt::proxy {

// Writes the answer record with its keys in field order.
bt::ordered_json to_json(ProxyResponse response);

// Performs one request and waits for its answer (for up to `limits.total`); the transfer
// itself runs on the transfer thread (http/transfers.hpp). Not for a worker of the
// asynchronous run time, which decodes the answer.
// Speaks only http and https, for the first request and every redirect (at most 10);
// refuses header names and values holding CR, LF or other control bytes before anything
// is sent. Errors are the client's short description of the failed stage followed by
// " for url (", the URL and "): " and the cause.
bt::Result<ProxyResponse> perform(const ProxyRequest& request, const ProxyLimits& limits = {});

// The `http_proxy` command: the request of `perform` with the default limits, holding no
// thread while it waits; hands the answer record (or the error text) to `done` on the
// transfer thread or, for a large body, a worker of the asynchronous run time (on the calling
// thread when the request is refused before it is sent).
void http_proxy(ProxyRequest request, std::function<void(bt::Result<bt::ordered_json>)> done);

}  // namespace bt::proxy
