#pragma once
// Proxies from the standard environment variables, chosen by the program rather than by
// the HTTP library, so that the upper-case HTTP_PROXY is honoured outside CGI and only
// the injected environment is read. The rules are shared with the message-queue client.

#include "zelo/common/proxy.hpp"

namespace zelo::openapi {

using zelo::proxy_for_scheme;
using zelo::proxy_settings_from;
using zelo::ProxySettings;

}  // namespace zelo::openapi
