/*
 * Sends HTTP requests through a libcurl found at run time, and follows redirects itself instead of
 * leaving them to the library. http_send checks the request, then calls perform_once for one
 * exchange per hop under a single deadline, with a cookie jar shared by the hops. Between hops it
 * compares the target's url_origin with that of the first URL and decides whether to go on, to
 * stop with the reply in hand, or to fail. Credentials are the reason for this care: a header or a
 * POST body must not reach another origin by way of a redirect.
 */
#include "platform/http_client.hpp"

#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#endif

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/curl_library.hpp"

namespace brisol::platform {

namespace {

// The three deleters use curl_library() without a null test: a handle to free can only have come
// from a loaded library, and unique_ptr does not call its deleter for null.
struct EasyDeleter {
  void operator()(CURL* h) const { curl_library()->easy_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_library()->slist_free_all(l); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_library()->url_cleanup(u); }
};

// Compares without letter case, against names already in lower case: "Cookie" matches, "X-Cookie"
// does not. The sizes are compared first, so std::equal cannot read past the shorter name.
bool is_credential_header(std::string_view name) {
  for (std::string_view credential : {"authorization", "proxy-authorization", "cookie"}) {
    if (name.size() == credential.size() &&
        std::equal(name.begin(), name.end(), credential.begin(), [](char a, char b) {
          return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
        })) {
      return true;
    }
  }
  return false;
}

// Changes A to Z only, so the result does not depend on the locale and other bytes stay as they
// are.
std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Overwrites a text holding a credential before its memory is released.
void wipe(std::string& text) {
  std::fill(text.begin(), text.end(), '\0');
  text.clear();
}

// What write_body is handed for one transfer. It borrows the body, so both have to stay in place
// until easy_perform returns.
struct Sink {
  std::string* body;
  std::size_t max_body;
  bool too_large = false;
};

// libcurl calls this for each piece of the body, after undoing any content encoding, so the limit
// applies to the unpacked size.
std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const std::size_t n = size * count;
  // The right side is the room left, and the min keeps the unsigned subtraction from going below
  // zero. With a limit of 100 and 90 held, a piece of 10 fits and one of 11 is refused whole.
  if (n > sink->max_body - std::min(sink->max_body, sink->body->size())) {
    sink->too_large = true;
    return 0;  // aborts the transfer with a write error
  }
  sink->body->append(data, n);
  return n;
}

bool holds_line_break(std::string_view text) {
  // The length 3 is given so that the null byte is searched for too; a plain literal would end
  // before it. A null would cut the header line short where it is passed as a C string.
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

bool is_redirect(long status) {
  // Other 3xx codes, such as 304, are plain replies and go back to the caller.
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A plain comparison is enough because url_origin has lowered the case and filled in the default
// port: https with no port equals https with 443.
bool same_origin(const UrlOrigin& a, const UrlOrigin& b) {
  return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

// Whether following a redirect would send a credential again: the body of a 307 or 308 (sent
// again as it is), or a credential header the rule keeps on this hop.
bool carries_credential(const std::string& method, const std::string& body,
                        const std::vector<HttpHeader>& headers, RedirectRule rule, long status,
                        const UrlOrigin& first, const UrlOrigin& next) {
  if ((status == 307 || status == 308) && method == "POST" && !body.empty()) return true;
  // Under this rule http_send removes the credential headers before a hop to another origin, so
  // they would not be sent. The body test comes first because no rule removes a 307 or 308 body.
  if (rule == RedirectRule::kHttpOrHttpsOwnCredentials && !same_origin(first, next)) return false;
  return std::any_of(headers.begin(), headers.end(),
                     [](const HttpHeader& h) { return is_credential_header(h.name); });
}

struct Attempt {
  long status = 0;
  std::string body;
  std::string location;  // absolute redirect target, when the reply carries one
};

// Makes one exchange with a fresh handle and follows nothing. Any HTTP status is a success here;
// errors are for transfers that failed, ran out of time or grew past max_body.
std::expected<Attempt, HttpError> perform_once(const std::string& method, const std::string& url,
                                               const std::vector<HttpHeader>& headers,
                                               const std::string& body,
                                               std::chrono::milliseconds timeout,
                                               std::size_t max_body, CURLSH* cookies) {
  const CurlLibrary* curl = curl_library();
  if (curl == nullptr) {
    return std::unexpected(HttpError{HttpError::Kind::kTransport, "libcurl cannot be loaded"});
  }
  std::unique_ptr<CURL, EasyDeleter> easy(curl->easy_init());
  if (!easy)
    return std::unexpected(HttpError{HttpError::Kind::kTransport, "cannot start a request"});
  CURL* h = easy.get();
  char errbuf[CURL_ERROR_SIZE] = {};

  std::unique_ptr<curl_slist, SlistDeleter> list;
  for (const HttpHeader& header : headers) {
    std::string line = header.name + ": " + header.value;
    // slist_append copies the line, which is why it can be wiped straight away. On failure it
    // returns null and leaves the list as it was, still owned and freed by the unique_ptr.
    curl_slist* next = curl->slist_append(list.get(), line.c_str());
    wipe(line);
    if (next == nullptr) {
      return std::unexpected(HttpError{HttpError::Kind::kTransport, "out of memory"});
    }
    (void)list.release();
    // Appending returns the head, which is the same pointer from the second header on. Without the
    // release before it, reset would free the list it is about to hold.
    list.reset(next);
  }
  // No "Expect: 100-continue" pause before large bodies.
  if (method == "POST") {
    // A name with a colon and no value tells libcurl to leave its own header out. If the append
    // fails, the request still goes, with the pause possible.
    curl_slist* next = curl->slist_append(list.get(), "Expect:");
    if (next != nullptr) {
      (void)list.release();
      list.reset(next);
    }
  }

  Attempt attempt;
  Sink sink{&attempt.body, max_body};
  curl->easy_setopt(h, CURLOPT_URL, url.c_str());
  // Keeps the transfer to these two schemes whatever else the library supports.
  curl->easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirect replies have to come back to http_send, which holds the rules on origins and
  // credentials.
  curl->easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl->easy_setopt(h, CURLOPT_VERBOSE, 0L);
  // Keeps libcurl from using signals for its timeouts, which would not suit a process with several
  // threads.
  curl->easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl->easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  // libcurl reads 0 as no time limit, so a span rounded down to 0 is raised to 1 millisecond.
  curl->easy_setopt(h, CURLOPT_TIMEOUT_MS,
                    static_cast<long>(std::max<long long>(1, timeout.count())));
  curl->easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");  // every encoding libcurl can undo
  curl->easy_setopt(h, CURLOPT_WRITEFUNCTION, write_body);
  curl->easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  // The share handle holds the cookies, so they outlast this easy handle and are there for the
  // next hop.
  if (cookies != nullptr) {
    curl->easy_setopt(h, CURLOPT_SHARE, cookies);
    curl->easy_setopt(h, CURLOPT_COOKIEFILE, "");  // the cookie engine on, no file read
  }
  if (list) curl->easy_setopt(h, CURLOPT_HTTPHEADER, list.get());
  if (method == "POST") {
    // The size is set explicitly, so a body with null bytes goes out whole. POSTFIELDS keeps the
    // pointer and makes no copy: body must not change until easy_perform returns. A method other
    // than "POST" is sent as a GET.
    curl->easy_setopt(h, CURLOPT_POST, 1L);
    curl->easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl->easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
  } else {
    curl->easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }

  const CURLcode code = curl->easy_perform(h);
  if (code != CURLE_OK) {
    HttpError error;
    // Tested first because libcurl knows the stop in write_body only as a write error, which would
    // otherwise be reported as kTransport.
    if (sink.too_large) {
      error.kind = HttpError::Kind::kTooLarge;
      error.message = "body larger than " + std::to_string(max_body) + " bytes";
    } else {
      error.kind = code == CURLE_OPERATION_TIMEDOUT ? HttpError::Kind::kTimedOut
                                                    : HttpError::Kind::kTransport;
      // The buffer has the more exact text when libcurl filled it; otherwise the general text for
      // the code is used.
      error.message = errbuf[0] != '\0' ? std::string(errbuf) : curl->easy_strerror(code);
    }
    return std::unexpected(std::move(error));
  }
  curl->easy_getinfo(h, CURLINFO_RESPONSE_CODE, &attempt.status);
  char* location = nullptr;
  // libcurl gives the target already resolved against the request's URL. The text belongs to the
  // easy handle, so it is copied before the handle goes.
  if (curl->easy_getinfo(h, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location != nullptr) {
    attempt.location = location;
  }
  return attempt;
}

}  // namespace

CookieJar::CookieJar() {
  const CurlLibrary* curl = curl_library();
  if (curl == nullptr) return;
  CURLSH* share = curl->share_init();
  // Only cookies are shared. No lock callbacks are set, so a jar is for one thread at a time.
  if (share != nullptr) curl->share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
  share_ = share;
}

CookieJar::~CookieJar() {
  // Runs after the transfers that used the share: perform_once frees its easy handle before it
  // returns.
  if (share_ != nullptr) curl_library()->share_cleanup(static_cast<CURLSH*>(share_));
}

Deadline Deadline::after(std::chrono::milliseconds span) {
  // Uses the steady clock, so a change of the system time neither shortens nor stretches the span.
  Deadline d;
  d.at_ = std::chrono::steady_clock::now() + span;
  return d;
}

std::chrono::milliseconds Deadline::remaining() const {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(at_ - std::chrono::steady_clock::now());
  // Never negative once the deadline has passed. Parts of a millisecond are cut off, so 0 can also
  // mean a little time is left.
  return std::max(left, std::chrono::milliseconds{0});
}

std::expected<HttpReply, HttpError> http_send(const HttpRequest& request) {
  for (const HttpHeader& header : request.headers) {
    if (holds_line_break(header.name) || holds_line_break(header.value)) {
      return std::unexpected(
          HttpError{HttpError::Kind::kTransport, "a request header holds a line break"});
    }
  }
  // The origin of the first URL is kept for the whole chain: each target is compared with it, not
  // with the hop before.
  const std::optional<UrlOrigin> first = url_origin(request.url);
  if (!first || (first->scheme != "http" && first->scheme != "https")) {
    return std::unexpected(HttpError{HttpError::Kind::kTransport, "unsupported URL"});
  }
  // One deadline covers all hops: with a timeout of 10 seconds and 4 spent on the first exchange,
  // the second gets 6.
  const Deadline deadline = Deadline::after(request.timeout);
  // Working copies, since a redirect may change the method, the URL, the body and the headers
  // while the request stays as it was given.
  std::string method = request.method;
  std::string url = request.url;
  std::string body = request.body;
  std::vector<HttpHeader> headers = request.headers;
  // Without a jar of the caller's, cookies live for this exchange's redirect hops only.
  std::unique_ptr<CookieJar> own_jar;
  CookieJar* jar = request.cookies;
  if (jar == nullptr) {
    own_jar = std::make_unique<CookieJar>();
    jar = own_jar.get();
  }
  for (int redirects = 0;; ++redirects) {
    if (deadline.passed()) {
      return std::unexpected(
          HttpError{HttpError::Kind::kTimedOut, "operation timed out after " +
                                                    std::to_string(request.timeout.count()) +
                                                    " milliseconds"});
    }
    auto attempt = perform_once(method, url, headers, body, deadline.remaining(), request.max_body,
                                static_cast<CURLSH*>(jar->handle()));
    if (!attempt) return std::unexpected(std::move(attempt.error()));
    // The usual way out: redirects are not wanted, the status is not one, or it names no target.
    if (request.redirects == RedirectRule::kNone || !is_redirect(attempt->status) ||
        attempt->location.empty()) {
      return HttpReply{attempt->status, std::move(attempt->body)};
    }
    // redirects counts the hops already followed. With a limit of 2, two are followed and a third
    // redirect reply is an error, after three requests in all.
    if (redirects >= request.max_redirects) {
      return std::unexpected(
          HttpError{HttpError::Kind::kRedirect,
                    "more than " + std::to_string(request.max_redirects) + " redirects"});
    }
    const std::optional<UrlOrigin> next = url_origin(attempt->location);
    // Comes before the general rules because it holds under each of them. A credential may go on
    // only to the first origin, and there only over https or to a loopback host. A target that
    // cannot be parsed skips this test and is refused below.
    if (next &&
        carries_credential(method, body, headers, request.redirects, attempt->status, *first,
                           *next) &&
        !(same_origin(*first, *next) &&
          (next->scheme == "https" || is_loopback_host(next->host)))) {
      // A password body or a credential header goes nowhere but where it was sent, and never in
      // the clear: the caller sees the status it was answered with.
      return HttpReply{attempt->status, std::move(attempt->body)};
    }
    const bool allowed =
        next && (next->scheme == "http" || next->scheme == "https") &&
        (request.redirects != RedirectRule::kSameOrigin || same_origin(*first, *next));
    if (!allowed && request.redirects == RedirectRule::kSameOrigin) {
      // Not followed, so the caller sees the status it was answered with.
      return HttpReply{attempt->status, std::move(attempt->body)};
    }
    if (!allowed) {
      return std::unexpected(
          HttpError{HttpError::Kind::kRedirect, "redirect to another origin or scheme refused"});
    }
    // next is known to hold a value here, since both refusals above have returned.
    if (request.redirects == RedirectRule::kHttpsOrLoopbackHttp && next->scheme != "https" &&
        !is_loopback_host(next->host)) {
      return std::unexpected(
          HttpError{HttpError::Kind::kRedirect, "redirect to a plain http address refused"});
    }
    if (request.redirects == RedirectRule::kHttpOrHttpsOwnCredentials &&
        !same_origin(*first, *next)) {
      // Removed from the working copy for good: a later hop back to the first origin does not get
      // them again.
      std::erase_if(headers, [](const HttpHeader& h) { return is_credential_header(h.name); });
    }
    // As browsers do: 303, and 301/302 after a POST, continue as a GET without the body.
    if (attempt->status == 303 || (method == "POST" && attempt->status <= 302)) {
      method = "GET";
      body.clear();
    }
    url = std::move(attempt->location);
  }
}

// Parses with libcurl's own URL reader, so the origin that is judged is read by the same rules as
// the request. Gives nothing when the library is absent, or when scheme, host or port cannot be
// had.
std::optional<UrlOrigin> url_origin(std::string_view url) {
  const CurlLibrary* curl = curl_library();
  if (curl == nullptr) return std::nullopt;
  std::unique_ptr<CURLU, UrlDeleter> handle(curl->url());
  if (!handle) return std::nullopt;
  const std::string text(url);
  // c_str() would end at a null byte, and the origin would then be that of a shorter text.
  if (text.find('\0') != std::string::npos) return std::nullopt;
  if (curl->url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  // url_get allocates the text, so it is copied and handed back to the library's own free.
  auto part = [&](CURLUPart which, unsigned flags) -> std::optional<std::string> {
    char* value = nullptr;
    if (curl->url_get(handle.get(), which, &value, flags) != CURLUE_OK || value == nullptr) {
      return std::nullopt;
    }
    std::string out(value);
    curl->free(value);
    return out;
  };
  const auto scheme = part(CURLUPART_SCHEME, 0);
  const auto host = part(CURLUPART_HOST, 0);
  // The flag supplies the scheme's port when the URL names none, 443 for https.
  const auto port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) return std::nullopt;
  UrlOrigin origin;
  origin.scheme = lower_ascii(*scheme);
  origin.host = lower_ascii(*host);
  // An IPv6 host comes in brackets; they are taken off because inet_pton in is_loopback_host reads
  // the bare address.
  if (origin.host.size() >= 2 && origin.host.front() == '[' && origin.host.back() == ']') {
    origin.host = origin.host.substr(1, origin.host.size() - 2);
  }
  origin.port = std::strtol(port->c_str(), nullptr, 10);
  return origin;
}

std::optional<std::string> resolve_url(std::string_view base, std::string_view reference) {
  const CurlLibrary* curl = curl_library();
  if (curl == nullptr) return std::nullopt;
  std::unique_ptr<CURLU, UrlDeleter> handle(curl->url());
  if (!handle) return std::nullopt;
  const std::string base_text(base);
  const std::string reference_text(reference);
  // Either text would be cut at a null byte and resolve to something else.
  if (base_text.find('\0') != std::string::npos || reference_text.find('\0') != std::string::npos) {
    return std::nullopt;
  }
  // A second URL set on a handle that holds one is read relative to it.
  if (curl->url_set(handle.get(), CURLUPART_URL, base_text.c_str(), 0) != CURLUE_OK ||
      curl->url_set(handle.get(), CURLUPART_URL, reference_text.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  // Reads back the joined URL: the reference "c" against a base with the path "/a/b" gives "/a/c",
  // and an absolute reference replaces the base.
  char* value = nullptr;
  if (curl->url_get(handle.get(), CURLUPART_URL, &value, 0) != CURLUE_OK || value == nullptr) {
    return std::nullopt;
  }
  std::string out(value);
  curl->free(value);
  return out;
}

// Judges the text alone and looks up no name: another name that leads to this machine is not
// loopback here. IPv6 addresses are expected without brackets, as url_origin gives them.
bool is_loopback_host(std::string_view host) {
  const std::string name = lower_ascii(host);
  if (name == "localhost") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, name.c_str(), &v4) == 1) {
    // The address is in network byte order, so it is turned round before the top byte is read. The
    // whole 127 block counts, not one address.
    return (ntohl(v4.s_addr) >> 24) == 127;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, name.c_str(), &v6) == 1) {
    return std::memcmp(&v6, &in6addr_loopback, sizeof v6) == 0;
  }
  return false;
}

}  // namespace brisol::platform
