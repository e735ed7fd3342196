#pragma once
// HTTP client component over libcurl: one request at a time, run on the
// caller's thread, keeping the response status, headers and body.
//
// https verifies the server's certificate and name unless the application sets
// ifIgnoreCertCnInvalid (name not checked) or ifIgnoreCertDateInvalid (dates not
// checked); an unknown issuer is always refused. Every request is bounded: the
// connect time-out, the receive time-out (longest wait for more data), at most
// HttpMaxRequestMs in all and HttpMaxResponseSize bytes of body.

#include "runtime/Component.h"
#include "runtime/Exception.h"
#include "runtime/StringList.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <functional>

namespace qvn {

// A request that failed before or while receiving its response.
class EInetError : public Exception { public: using Exception::Exception; };

constexpr qsizetype HttpMaxResponseSize = 16 * 1024 * 1024;
constexpr int HttpDefaultTimeoutMs = 30000;
constexpr int HttpMaxRequestMs = 5 * 60 * 1000;
// LastError after a 401 or 407 that was not answered with new credentials.
constexpr int HttpErrorAuthCancelled = 67;

// Request flags. Those without meaning here (caching, UI) are kept and ignored.
enum TInternetFlag : unsigned {
    ifCacheIfNetFail,
    ifDontCache,
    ifHyperLink,
    ifIgnoreCertCnInvalid,   // https: the name in the certificate is not checked
    ifIgnoreCertDateInvalid, // https: the certificate's dates are not checked
    ifIgnoreRedirectToHttp,  // a redirect may lead from https to http
    ifIgnoreRedirectToHttps,
    ifKeepConnection,
    ifNeedFile,
    ifNoAuth,                // credentials are never sent
    ifNoAutoRedirect,        // redirects are not followed
    ifNoCacheWrite,
    ifNoCookies,
    ifNoUi,
    ifPragmaNoCache,
    ifReload,
    ifResynchronize,
};
using TInternetFlags = unsigned; // a set of 1u << TInternetFlag
constexpr TInternetFlags InternetFlag(TInternetFlag f) { return 1u << f; }

class TAdvHttp : public TComponent {
    Q_OBJECT
public:
    using TNotify = std::function<void(QObject *Sender)>;

    explicit TAdvHttp(TComponent *Owner = nullptr);
    ~TAdvHttp() override;

    // ---- request settings
    int GetConnectTimeout() const { return FConnectTimeout; }
    void SetConnectTimeout(int Ms) { FConnectTimeout = Ms; }
    int GetReceiveTimeout() const { return FReceiveTimeout; }
    void SetReceiveTimeout(int Ms) { FReceiveTimeout = Ms; }
    // When set (the default) a failure while the body is read throws.
    bool GetRaiseExceptions() const { return FRaiseExceptions; }
    void SetRaiseExceptions(bool Value) { FRaiseExceptions = Value; }
    QString GetUserAgent() const { return FUserAgent; }
    void SetUserAgent(const QString &Value) { FUserAgent = Value; }
    // Proxy as "host:port"; empty uses the environment's proxy settings.
    QString GetProxy() const { return FProxy; }
    void SetProxy(const QString &Value) { FProxy = Value; }
    // No proxy at all, whatever the environment says.
    bool GetDirect() const { return FDirect; }
    void SetDirect(bool Value) { FDirect = Value; }
    bool GetSSL() const { return FSSL; }
    void SetSSL(bool Value);
    // Setting a URL takes it apart into the fields below; an address that cannot
    // be taken apart or a scheme other than http and https throws and leaves
    // every field as it was. Setting a field builds the URL again.
    QString GetURL() const { return FURL; }
    void SetURL(const QString &Value);
    QString GetHostName() const { return FHostName; }
    void SetHostName(const QString &Value);
    int GetPort() const { return FPort; }
    void SetPort(int Value);
    QString GetURLPath() const { return FURLPath; }
    void SetURLPath(const QString &Value);
    // The query: a value that does not start with "?" or "#" gets "?" in front.
    QString GetExtraInfo() const { return FExtraInfo; }
    void SetExtraInfo(const QString &Value);
    QString GetUserName() const { return FUserName; }
    void SetUserName(const QString &Value) { FUserName = Value; }
    QString GetPassword() const { return FPassword; }
    void SetPassword(const QString &Value) { FPassword = Value; }
    QString GetProxyUserName() const { return FProxyUserName; }
    void SetProxyUserName(const QString &Value) { FProxyUserName = Value; }
    QString GetProxyPassword() const { return FProxyPassword; }
    void SetProxyPassword(const QString &Value) { FProxyPassword = Value; }
    // Extra request header lines ("Name: value").
    TStringList &RequestHeaders() { return FRequestHeaders; }
    // Accepted media types (up to 100 non-empty entries are sent).
    TStringList &AcceptTypes() { return FAcceptTypes; }
    QString GetMethod() const { return FMethod; }
    void SetMethod(const QString &Value) { FMethod = Value; }
    // How often a 401 or 407 is answered by sending again (after OnNeedAuth or
    // OnNeedProxyAuth, which may set new credentials).
    int GetAuthRetries() const { return FAuthRetries; }
    void SetAuthRetries(int Value) { FAuthRetries = Value; }
    TInternetFlags GetInternetFlags() const { return FInternetFlags; }
    void SetInternetFlags(TInternetFlags Value) { FInternetFlags = Value; }
    // The request body (sent when not empty).
    QByteArray &RequestStream() { return FRequestStream; }

    // ---- the request
    // Runs one request on this thread. True once it ran, whatever the status;
    // EInetError when it could not (no connection, refused certificate, time-out),
    // after LastError is set. A time-out of 0 takes ConnectTimeout/ReceiveTimeout,
    // and HttpDefaultTimeoutMs when that is 0 too.
    bool Start(int TimeOut, int RcvTimeOut);
    // Start, and true only when it ran without error.
    bool StartSync(int TimeOut, int RcvTimeOut);
    // Cancels the request running on another thread; it ends with EInetError.
    void Stop() { FCancelled = true; }
    bool GetBusy() const { return FBusy; }
    // The text of a LastError code.
    static QString FormatMessage(int Code);

    // ---- the response
    int GetLastError() const { return FLastError; }
    int GetHTTPStatus() const { return FHTTPStatus; }
    bool Success() const { return FHTTPStatus == 200; }
    const TStringList &ResponseHeaders() const { return FResponseHeaders; }
    const QByteArray &ResponseStream() const { return FResponseStream; }
    // The response body as UTF-8 text.
    QString GetText() const;
    // Sets the request body from UTF-8 text.
    void SetText(const QString &Value) { FRequestStream = Value.toUtf8(); }
    QString GetHostAddress() const { return FHostAddress; }
    qint64 GetBytesReceived() const { return FBytesReceived; }
    qint64 GetTotalBytesReceived() const { return FTotalBytesReceived; }
    QString GetRedirectedUrl() const { return FRedirectedUrl; }

    // ---- events (called on the requesting thread, only when set)
    TNotify OnDataAvailable;   // after each block of the body
    TNotify OnRedirect;        // the response came from RedirectedUrl
    TNotify OnNeedAuth;        // 401
    TNotify OnNeedProxyAuth;   // 407
    TNotify OnRequestComplete; // the body is read
    TNotify OnError;           // LastError became non-zero

private:
    void SetLastError(int Code);
    void RebuildURL(const std::function<void()> &Change);
    // One round trip; the libcurl result.
    int Perform(int ConnectMs, int ReceiveMs);
    static std::size_t WriteBody(char *Data, std::size_t Size, std::size_t Count, void *Self);
    static std::size_t WriteHeader(char *Data, std::size_t Size, std::size_t Count, void *Self);
    static int Progress(void *Self, qint64, qint64, qint64, qint64);

    void *FCurl = nullptr; // the easy handle, kept so connections are reused
    int FConnectTimeout = 0;
    int FReceiveTimeout = 0;
    bool FRaiseExceptions = true;
    QString FUserAgent;
    QString FProxy;
    bool FDirect = false;
    bool FSSL = false;
    QString FURL;
    QString FHostName = QStringLiteral("localhost");
    int FPort = 80;
    QString FURLPath;
    QString FExtraInfo;
    QString FUserName;
    QString FPassword;
    QString FProxyUserName;
    QString FProxyPassword;
    TStringList FRequestHeaders;
    TStringList FAcceptTypes;
    QString FMethod = QStringLiteral("GET");
    int FAuthRetries = 3;
    TInternetFlags FInternetFlags;
    QByteArray FRequestStream;

    std::atomic<bool> FCancelled{false};
    std::atomic<bool> FBusy{false};
    bool FBodyTooLarge = false;
    int FLastError = 0;
    int FHTTPStatus = 0;
    TStringList FResponseHeaders;
    qsizetype FResponseHeaderBytes = 0;
    QByteArray FResponseStream;
    QString FHostAddress;
    qint64 FBytesReceived = 0;
    qint64 FTotalBytesReceived = 0;
    QString FRedirectedUrl;
};

} // namespace qvn
