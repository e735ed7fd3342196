/*
 * Sends HTTP requests through one libcurl easy handle and gathers the answer in the object. Start
 * guards against a second request, clears the former result and repeats Perform as long as a 401
 * or 407 is met with a handler and retries are left. Perform sets up the handle afresh, and while
 * it blocks, libcurl calls back WriteHeader, WriteBody and Progress with this object as their
 * argument; the last one is how Stop takes effect from another thread. The address is held both as
 * a text and as parts, which SetURL splits and RebuildURL joins.
 */
#include "foundation/uAdvHttp.h"

#include "runtime/Version.h"

#include <QUrl>

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <mutex>

namespace qvn {

// Keeps the plain number in the header equal to libcurl's code, so FormatMessage has a text for it
// as for the codes Perform returns.
static_assert(HttpErrorAuthCancelled == CURLE_LOGIN_DENIED);

namespace {

constexpr qsizetype MaxResponseHeaderBytes = 64 * 1024;
constexpr int MaxRedirects = 5;
constexpr int MaxAcceptTypes = 100;

void GlobalInit()
{
    // curl_global_init must run once before the first handle is made; call_once makes other
    // threads wait until it is done.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

CURL *Handle(void *p) { return static_cast<CURL *>(p); }

// ifIgnoreCertDateInvalid: the chain is still verified, only its dates are not.
CURLcode IgnoreCertDates(CURL *, void *sslctx, void *)
{
    X509_VERIFY_PARAM_set_flags(SSL_CTX_get0_param(static_cast<SSL_CTX *>(sslctx)), X509_V_FLAG_NO_CHECK_TIME);
    return CURLE_OK;
}

// Frees the header list on every path out of a request.
struct HeaderList {
    curl_slist *List = nullptr;
    ~HeaderList() { curl_slist_free_all(List); }
    void Add(const QString &line)
    {
        // libcurl copies the text, so the temporary may go. When it returns null the old list is
        // untouched and still in List, which the destructor frees.
        curl_slist *next = curl_slist_append(List, line.toUtf8().constData());
        if (next == nullptr)
            throw EInetError(QStringLiteral("Out of memory"));
        List = next;
    }
};

} // namespace

TAdvHttp::TAdvHttp(TComponent *Owner)
    : TComponent(Owner),
      FUserAgent(QStringLiteral("qvnsuite/") + QString::fromLatin1(LibraryVersion())),
      // An https request is not led to plain http unless the application adds ifIgnoreRedirectToHttp.
      FInternetFlags(InternetFlag(ifIgnoreRedirectToHttps) | InternetFlag(ifKeepConnection) | InternetFlag(ifNoUi) |
                     InternetFlag(ifReload))
{
    GlobalInit();
    FCurl = curl_easy_init();
    if (FCurl == nullptr)
        throw EInetError(QStringLiteral("Cannot start the HTTP client"));
}

TAdvHttp::~TAdvHttp()
{
    Destroying();
    FCancelled = true;
    curl_easy_cleanup(Handle(FCurl));
}

// ------------------------------------------------------------------ URL parts

void TAdvHttp::SetURL(const QString &Value)
{
    // All checks come before the first field is written, which is what leaves the old address
    // whole when one throws. A text without a scheme fails as "Invalid protocol", an Exception and
    // not an EInetError.
    const QUrl u(Value, QUrl::StrictMode);
    const QString scheme = u.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        throw Exception(QStringLiteral("Invalid protocol"));
    if (!u.isValid() || u.host().isEmpty())
        throw EInetError(QStringLiteral("The URL \"%1\" is invalid").arg(Value));
    FSSL = scheme == QLatin1String("https");
    FHostName = u.host(QUrl::FullyEncoded);
    FPort = u.port(FSSL ? 443 : 80);
    FURLPath = u.path(QUrl::FullyEncoded);
    FExtraInfo.clear();
    if (u.hasQuery())
        FExtraInfo = QLatin1Char('?') + u.query(QUrl::FullyEncoded);
    if (u.hasFragment())
        FExtraInfo += QLatin1Char('#') + u.fragment(QUrl::FullyEncoded);
    if (!u.userName().isEmpty())
        FUserName = u.userName();
    if (!u.password().isEmpty())
        FPassword = u.password();
    FURL = Value;
}

void TAdvHttp::RebuildURL(const std::function<void()> &Change)
{
    const QString host = FHostName, path = FURLPath, extra = FExtraInfo, url = FURL;
    const int port = FPort;
    const bool ssl = FSSL;
    Change();
    QString text = (FSSL ? QStringLiteral("https://") : QStringLiteral("http://")) + FHostName;
    if (FPort != 80)
        text += QLatin1Char(':') + QString::number(FPort);
    QString rest = FURLPath + FExtraInfo;
    rest.replace(QLatin1Char(' '), QLatin1String("%20"));
    text += rest;
    if (!QUrl(text, QUrl::StrictMode).isValid() || FHostName.isEmpty()) {
        FHostName = host, FURLPath = path, FExtraInfo = extra, FURL = url, FPort = port, FSSL = ssl;
        throw EInetError(QStringLiteral("The URL \"%1\" is invalid").arg(text));
    }
    FURL = text;
}

void TAdvHttp::SetSSL(bool Value) { RebuildURL([&] { FSSL = Value; }); }
void TAdvHttp::SetHostName(const QString &Value) { RebuildURL([&] { FHostName = Value; }); }
void TAdvHttp::SetPort(int Value) { RebuildURL([&] { FPort = Value; }); }
void TAdvHttp::SetURLPath(const QString &Value) { RebuildURL([&] { FURLPath = Value; }); }

void TAdvHttp::SetExtraInfo(const QString &Value)
{
    QString v = Value;
    if (!v.isEmpty() && !v.startsWith(QLatin1Char('?')) && !v.startsWith(QLatin1Char('#')))
        v.prepend(QLatin1Char('?'));
    RebuildURL([&] { FExtraInfo = v; });
}

// -------------------------------------------------------------------- request

QString TAdvHttp::FormatMessage(int Code) { return QString::fromUtf8(curl_easy_strerror(CURLcode(Code))); }

QString TAdvHttp::GetText() const { return QString::fromUtf8(FResponseStream); }

void TAdvHttp::SetLastError(int Code)
{
    // Stored before the event, so the handler can read the code; Perform throws only after this
    // has returned.
    FLastError = Code;
    if (Code != 0 && OnError)
        OnError(this);
}

std::size_t TAdvHttp::WriteBody(char *Data, std::size_t Size, std::size_t Count, void *Self)
{
    auto *self = static_cast<TAdvHttp *>(Self);
    const std::size_t n = Size * Count;
    // Tested before the block is added, so the body never grows past the limit, whether or not the
    // server announced a length. A return other than n makes libcurl stop, and the flag lets
    // Perform name the cause.
    if (self->FResponseStream.size() + qsizetype(n) > HttpMaxResponseSize) {
        self->FBodyTooLarge = true;
        return 0; // ends the transfer with a write error
    }
    self->FResponseStream.append(Data, qsizetype(n));
    self->FBytesReceived = qint64(n);
    self->FTotalBytesReceived += qint64(n);
    if (self->OnDataAvailable)
        self->OnDataAvailable(self);
    return n;
}

std::size_t TAdvHttp::WriteHeader(char *Data, std::size_t Size, std::size_t Count, void *Self)
{
    auto *self = static_cast<TAdvHttp *>(Self);
    const std::size_t n = Size * Count;
    const QByteArray line = QByteArray(Data, qsizetype(n)).trimmed();
    // Each response (after a redirect or an interim answer) starts with its status line.
    if (line.startsWith("HTTP/")) {
        self->FResponseHeaders.Clear();
        self->FResponseHeaderBytes = 0;
    }
    // Counted with line ends and per response, so a chain of redirects does not add up to the
    // limit.
    self->FResponseHeaderBytes += qsizetype(n);
    if (self->FResponseHeaderBytes > MaxResponseHeaderBytes)
        return 0;
    if (!line.isEmpty())
        self->FResponseHeaders.Add(QString::fromLatin1(line));
    return n;
}

int TAdvHttp::Progress(void *Self, qint64, qint64, qint64, qint64)
{
    // A non-zero result makes libcurl abort the transfer. libcurl calls this now and then even
    // while no data moves, so a silent server does not hold up Stop for long.
    return static_cast<TAdvHttp *>(Self)->FCancelled ? 1 : 0;
}

int TAdvHttp::Perform(int ConnectMs, int ReceiveMs)
{
    CURL *c = Handle(FCurl);
    // The reset also drops the options, so whatever a request needs has to be set again below.
    curl_easy_reset(c); // keeps the connections open for the next request
    FResponseStream.clear();
    FResponseHeaders.Clear();
    FResponseHeaderBytes = 0;
    FBodyTooLarge = false;
    FBytesReceived = 0;
    FHTTPStatus = 0;

    const QByteArray url = FURL.toUtf8();
    curl_easy_setopt(c, CURLOPT_URL, url.constData());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // Without this libcurl may use signals for time-outs, which does not suit a program with
    // several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    const QByteArray agent = FUserAgent.toUtf8();
    curl_easy_setopt(c, CURLOPT_USERAGENT, agent.constData());

    // Time-outs: connecting, each wait for more data, and the whole request.
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, long(ConnectMs));
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // libcurl counts whole seconds here: 1500 ms gives (1500 + 999) / 1000 = 2. Rounding up
    // matters because 0 would switch the check off; 200 ms gives 1.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, long(std::max(1, (ReceiveMs + 999) / 1000)));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, long(HttpMaxRequestMs));
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(HttpMaxResponseSize));

    const bool follow = !(FInternetFlags & InternetFlag(ifNoAutoRedirect));
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, follow ? 1L : 0L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, long(MaxRedirects));
    const bool downgrade = FInternetFlags & InternetFlag(ifIgnoreRedirectToHttp);
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, FSSL && !downgrade ? "https" : "http,https");

    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, (FInternetFlags & InternetFlag(ifIgnoreCertCnInvalid)) ? 0L : 2L);
    if (FInternetFlags & InternetFlag(ifIgnoreCertDateInvalid))
        curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, IgnoreCertDates);

    const QByteArray proxy = FProxy.toUtf8(), proxyUser = FProxyUserName.toUtf8(),
                     proxyPassword = FProxyPassword.toUtf8();
    if (FDirect) {
        curl_easy_setopt(c, CURLOPT_PROXY, "");
    } else if (!FProxy.isEmpty()) {
        curl_easy_setopt(c, CURLOPT_PROXY, proxy.constData());
        if (!FProxyUserName.isEmpty() && !FProxyPassword.isEmpty()) {
            curl_easy_setopt(c, CURLOPT_PROXYUSERNAME, proxyUser.constData());
            curl_easy_setopt(c, CURLOPT_PROXYPASSWORD, proxyPassword.constData());
        }
    }
    const QByteArray user = FUserName.toUtf8(), password = FPassword.toUtf8();
    if (!(FInternetFlags & InternetFlag(ifNoAuth)) && !FUserName.isEmpty()) {
        curl_easy_setopt(c, CURLOPT_HTTPAUTH, long(CURLAUTH_ANY));
        curl_easy_setopt(c, CURLOPT_USERNAME, user.constData());
        curl_easy_setopt(c, CURLOPT_PASSWORD, password.constData());
    }

    // libcurl keeps only a pointer to this list, so it has to live until curl_easy_perform has
    // returned.
    HeaderList headers;
    for (int i = 0; i < FRequestHeaders.Count(); ++i)
        if (!FRequestHeaders[i].isEmpty())
            headers.Add(FRequestHeaders[i]);
    QStringList accept;
    for (int i = 0; i < FAcceptTypes.Count() && accept.size() < MaxAcceptTypes; ++i)
        if (!FAcceptTypes[i].isEmpty())
            accept << FAcceptTypes[i];
    if (!accept.isEmpty())
        headers.Add(QStringLiteral("Accept: ") + accept.join(QStringLiteral(", ")));
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.List);

    const QByteArray method = FMethod.toUtf8();
    if (!FRequestStream.isEmpty()) {
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(FRequestStream.size()));
        // The body is not copied: FRequestStream must stay unchanged until the transfer ends, also
        // in the event handlers.
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, FRequestStream.constData());
    }
    // A body turns the request into a POST, so the method is named again even for GET with a body.
    // HEAD goes through NOBODY instead, because libcurl would otherwise wait for a body that a
    // HEAD answer never has.
    if (FMethod.compare(QLatin1String("HEAD"), Qt::CaseInsensitive) == 0)
        curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    else if (FMethod.compare(QLatin1String("GET"), Qt::CaseInsensitive) != 0 || !FRequestStream.isEmpty())
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.constData());

    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, WriteBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, WriteHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, this);
    // Progress is called only with NOPROGRESS off; otherwise Stop would have no effect on a
    // running transfer.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, Progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, this);
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);

    const CURLcode rc = curl_easy_perform(c);

    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    FHTTPStatus = int(status);
    const char *ip = nullptr;
    if (curl_easy_getinfo(c, CURLINFO_PRIMARY_IP, &ip) == CURLE_OK && ip != nullptr)
        FHostAddress = QString::fromLatin1(ip);
    const char *effective = nullptr;
    if (curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective != nullptr &&
        QString::fromUtf8(effective) != FURL) {
        FRedirectedUrl = QString::fromUtf8(effective);
        if (OnRedirect)
            OnRedirect(this);
    }
    // The buffer is a local array, so the handle must let go of it before this method is left.
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, nullptr);
    if (rc != CURLE_OK) {
        SetLastError(int(rc));
        QString text = FormatMessage(int(rc));
        if (FBodyTooLarge)
            text += QStringLiteral(": the response is larger than %1 bytes").arg(HttpMaxResponseSize);
        else if (error[0] != '\0')
            text += QStringLiteral(": ") + QString::fromUtf8(error);
        // A failure once the response has begun is the body's: thrown only when asked.
        if (FHTTPStatus == 0 || FRaiseExceptions)
            throw EInetError(text);
    }
    return int(rc);
}

bool TAdvHttp::Start(int TimeOut, int RcvTimeOut)
{
    // exchange tests and sets in one step, so of two threads only one gets through. Idle is made
    // after the test: a refused call must not clear the flag of the request that is running.
    if (FBusy.exchange(true))
        throw EInetError(QStringLiteral("A request is already running"));
    struct Idle {
        std::atomic<bool> &Busy;
        ~Idle() { Busy = false; }
    } idle{FBusy};
    FCancelled = false;
    // Cleared here and not in Perform, so the bodies of repeated requests add up in it.
    FTotalBytesReceived = 0;
    FRedirectedUrl.clear();
    FLastError = 0;
    const int connectMs = TimeOut > 0 ? TimeOut : FConnectTimeout > 0 ? FConnectTimeout : HttpDefaultTimeoutMs;
    const int receiveMs = RcvTimeOut > 0 ? RcvTimeOut : FReceiveTimeout > 0 ? FReceiveTimeout : HttpDefaultTimeoutMs;

    // With FAuthRetries at 3 the request is sent at most four times: retries 0, 1 and 2 send it
    // again, and at 3 the handler is still asked but the result is HttpErrorAuthCancelled.
    for (int retries = 0;; ++retries) {
        // An error code comes back only when Perform did not throw; LastError is then set and
        // OnRequestComplete is left out.
        if (Perform(connectMs, receiveMs) != CURLE_OK)
            return true;
        const bool server = FHTTPStatus == 401, proxy = FHTTPStatus == 407;
        if (!server && !proxy)
            break;
        const TNotify &ask = server ? OnNeedAuth : OnNeedProxyAuth;
        if (ask)
            ask(this);
        // Without a handler nobody can offer other credentials: sending again is pointless.
        if (!ask || retries >= FAuthRetries || FCancelled) {
            SetLastError(HttpErrorAuthCancelled);
            return true;
        }
    }
    if (OnRequestComplete)
        OnRequestComplete(this);
    return true;
}

// A status such as 404 leaves LastError at 0, so this gives true for it; GetHTTPStatus tells the
// outcome. Exceptions from Start pass through.
bool TAdvHttp::StartSync(int TimeOut, int RcvTimeOut) { return Start(TimeOut, RcvTimeOut) && FLastError == 0; }

} // namespace qvn
