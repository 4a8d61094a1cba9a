// The engine's one HTTP client (over libcurl): a blocking request with an overall time limit,
// gzip decoding, a cap on the decoded body enforced while it arrives, redirects followed under an
// explicit rule, and only http and https ever spoken. Nothing else in the engine talks to libcurl.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brisol::platform {

// A monotonic point after which a chain of requests must stop (a fetch's per-call limit).
class Deadline {
 public:
  static Deadline after(std::chrono::milliseconds span);
  // Time left, never negative.
  std::chrono::milliseconds remaining() const;
  bool passed() const { return remaining().count() <= 0; }

 private:
  std::chrono::steady_clock::time_point at_{};
};

// Whatever the rule, a hop that would send a credential again (the body of a POST answered 307 or
// 308, or an Authorization, Proxy-Authorization or Cookie header the rule keeps) is followed only
// to the first URL's origin over https, or over http on a loopback host; otherwise the redirect
// is the reply.
enum class RedirectRule {
  // Never follow: a 3xx is the reply.
  kNone,
  // Follow to http and https URLs only.
  kHttpOrHttps,
  // Follow only to the same scheme, host and port as the first URL (requests that carry a
  // credential in their headers: it must never reach another origin).
  kSameOrigin,
  // Follow to http and https URLs, as a browser does; once a hop leaves the first URL's origin
  // (scheme, host and port), the request's Authorization, Proxy-Authorization and Cookie headers
  // are no longer sent.
  kHttpOrHttpsOwnCredentials,
  // Follow to https URLs, and to plain http only on a loopback host (sites that must be reached
  // over TLS, whose tests run on 127.0.0.1).
  kHttpsOrLoopbackHttp,
};

// A cookie store for a chain of requests (one sign-in flow): cookies set by any reply, redirect
// hops included, go back with later requests to the hosts they belong to, as a browser sends
// them. A request without a jar of its own keeps cookies across its redirect hops only.
class CookieJar {
 public:
  CookieJar();
  ~CookieJar();
  CookieJar(const CookieJar&) = delete;
  CookieJar& operator=(const CookieJar&) = delete;
  void* handle() const { return share_; }  // the transport's share handle

 private:
  void* share_ = nullptr;
};

struct HttpHeader {
  std::string name;
  std::string value;
};

struct HttpRequest {
  std::string method = "GET";  // "GET" or "POST"
  std::string url;
  std::vector<HttpHeader> headers;               // sent in this order
  std::string body;                              // sent with POST
  std::chrono::milliseconds timeout{60000};      // overall, redirects included
  std::size_t max_body = std::size_t{32} << 20;  // decoded bytes
  RedirectRule redirects = RedirectRule::kHttpOrHttps;
  int max_redirects = 10;
  CookieJar* cookies = nullptr;  // borrowed; must outlive the call
};

struct HttpReply {
  long status = 0;
  std::string body;  // decoded (gzip undone), bytes as received
};

struct HttpError {
  enum class Kind {
    kTransport,  // could not send or receive (bad URL, resolve, connect, TLS, read)
    kTimedOut,
    kTooLarge,  // the decoded body passed max_body
    kRedirect,  // a redirect the rule refuses, or too many
  };
  Kind kind = Kind::kTransport;
  std::string message;  // the transport's own wording; never holds request headers
};

// Sends the request and reads the whole reply. Any status is a reply (callers decide what an
// error status means). Verbose output stays off; proxies and CA roots are the system's.
std::expected<HttpReply, HttpError> http_send(const HttpRequest& request);

struct UrlOrigin {
  std::string scheme;  // lower case
  std::string host;    // lower case, IPv6 without brackets
  long port = 0;       // explicit or the scheme's default
};

// The scheme, host and port of an absolute URL; nothing when it does not parse.
std::optional<UrlOrigin> url_origin(std::string_view url);

// The absolute URL a reference (absolute, or relative as in a link) names from a base URL;
// nothing when either does not parse.
std::optional<std::string> resolve_url(std::string_view base, std::string_view reference);

// Whether a host names this machine's loopback: localhost, 127.0.0.0/8 or ::1.
bool is_loopback_host(std::string_view host);

}  // namespace brisol::platform
