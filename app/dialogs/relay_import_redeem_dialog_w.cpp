/*
 * Starts one redeem call as soon as the dialog is built and turns its outcome into either a closed
 * modal or an error text. The constructor draws the loading stage and launches redeem() detached,
 * so nobody awaits the call itself. Success goes through finish(), which hands the bytes to the
 * modal host; a failure sets stage_ and errorText_, which redraw() turns into new content.
 * finished_ is the shared latch: whichever of success and dismissal comes first wins, and the
 * later one is dropped. show() places the dialog, waits for the host and unpacks the result into
 * bytes.
 */
#include "app/dialogs/relay_import_redeem_dialog_w.h"

#include <QtCore/QPointer>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>

#include "app/theme/theme_factory.h"
#include "app/widgetz/kit_button.h"
#include "app/widgetz/kit_icons.h"
#include "app/widgetz/modal_host.h"
#include "app/widgetz/my_text.h"
#include "app/widgetz/relay_card2_w.h"
#include "app/widgetz/std_widgetz.h"
#include "core/async/clock.h"
#include "core/async/detached.h"
#include "core/async/time_limit.h"
#include "core/relay/grpc_call.h"
#include "core/relay/grpc_status_error.h"
#include "core/share/relay_export_redeem.h"
#include "core/share/relay_pkg_errors.h"
#include "core/utilz/qlog.h"
#include "qex_loading_animations/loading_animations.h"

namespace {

// What a refused TLS handshake or certificate check reports through gRPC, as the orchestrator
// client reads it; the last is what this gRPC build says when our pin refuses a certificate.
const char* const kRidTlsMarkers[] = {"HandshakeException", "CERTIFICATE_VERIFY_FAILED",
                                      "handshake", "TlsException",
                                      "Custom verification check failed"};

// A case-sensitive substring search, which is why both "HandshakeException" and "handshake" are
// listed. "SSL handshake failed" matches through the third marker.
bool ridIsTls(const std::string& message) {
  return std::any_of(std::begin(kRidTlsMarkers), std::end(kRidTlsMarkers),
                     [&](const char* m) { return message.find(m) != std::string::npos; });
}

// Shared by two paths in redeemErrorMessage(): the dialog's own time limit and gRPC's client-side
// deadline, so the user reads the same text for both.
const QString kRidTimeout = QStringLiteral(
    "Timed out contacting the relay export service. Check the host, port, and network "
    "connection, then try again.");

// Called only after the TLS test, so the texts here need not consider a refused certificate. The
// codes with a text of their own drop the server's message; the rest quote it.
QString ridStatusText(const grpc::Status& status, const QString& address) {
  const std::string& message = status.error_message();
  switch (status.error_code()) {
    case grpc::StatusCode::DEADLINE_EXCEEDED:
      return QStringLiteral(
          "Relay export service did not respond in time. Check the network connection and try "
          "again.");
    case grpc::StatusCode::NOT_FOUND:
      return QStringLiteral(
          "Relay export service could not find that invite token. The export may have expired "
          "or already been redeemed.");
    case grpc::StatusCode::PERMISSION_DENIED:
    case grpc::StatusCode::UNAUTHENTICATED:
      return QStringLiteral(
          "Relay export service rejected the redeem request. The token may be invalid or no "
          "longer authorized.");
    case grpc::StatusCode::UNIMPLEMENTED:
      return QStringLiteral(
          "Relay export service was reached, but this server does not support redeem export. "
          "Check that the export service is enabled on the relay.");
    case grpc::StatusCode::UNAVAILABLE:
      return QStringLiteral("Relay export service is unavailable at ") + address +
             QStringLiteral(". The relay may be offline or the port may be closed.");
    default:
      break;
  }
  // The message may be empty or only blanks; then the name of the status code is shown, so the
  // text never ends after the colon.
  const QString trimmed = QString::fromStdString(message).trimmed();
  if (!trimmed.isEmpty()) return QStringLiteral("Relay export service failed: ") + trimmed;
  return QStringLiteral("Relay export service failed with ") +
         QString::fromStdString(grpcStatusCodeName(status.error_code())) + QStringLiteral(".");
}

}  // namespace

// `clock` is kept by reference and must outlive both the dialog and a redeem call still running
// after it. An empty `redeemCall` tests false and selects the core call.
RelayImportRedeemDialogW::RelayImportRedeemDialogW(QString address, QString token,
                                                   QString fingerprint, QString tlsMode,
                                                   Clock& clock, Redeem redeemCall, QWidget* parent)
    : QWidget(parent),
      address_(std::move(address)),
      token_(std::move(token)),
      fingerprint_(std::move(fingerprint)),
      tlsMode_(std::move(tlsMode)),
      clock_(clock),
      redeem_(redeemCall ? std::move(redeemCall)
                         : Redeem(&RelayExportRedeem::redeemExportPackage)) {
  setObjectName(QStringLiteral("RelayImportRedeemDialogW"));
  setMinimumWidth(kMinWidth);
  setMaximumWidth(kMaxWidth);
  // A child widget otherwise lets its parent's background show through, and the Window colour set
  // below would not be painted.
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, ThemeFactory::current().scheme.surface);
  setPalette(pal);
  // This layout stays for the dialog's life and must be installed before the first redraw(), which
  // swaps content_ inside it.
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(24, 24, 24, 24);
  redraw();
  // A QCoro task runs at once up to its first suspension, so redraw() has to come first. A
  // malformed address never suspends: its error stage is already drawn when the constructor
  // returns. The handler here gets only what escapes redeem(), not a failed call.
  startDetached(redeem(), [](const std::string& e) { Qlog::log().error("[Redeem] " + e); });
}

RelayImportRedeemDialogW::~RelayImportRedeemDialogW() = default;

// Splitting at the last colon leaves the colons of a bracketed IPv6 host in the host part.
// "myhost:443" has its colon at 6 and gives "myhost" and 443.
std::pair<QString, int64_t> RelayImportRedeemDialogW::splitAddress(const QString& address) {
  const qsizetype colon = address.lastIndexOf(QLatin1Char(':'));
  // Covers no colon (-1), an empty host (0) and an empty port: "myhost:" has its colon at 6 and
  // size 7.
  if (colon <= 0 || colon == address.size() - 1)
    throw RedeemAddressError("Invalid import address: " + address.toStdString());
  bool ok = false;
  const int64_t port = address.mid(colon + 1).toLongLong(&ok);
  if (!ok) throw RedeemAddressError("Invalid import port: " + address.toStdString());
  return {address.left(colon), port};
}

// Rethrows to choose a text by exception type, so the specific handlers must stay above
// std::exception. `error` must not be null; redeem() calls this only with a caught exception.
QString RelayImportRedeemDialogW::redeemErrorMessage(const std::exception_ptr& error,
                                                     const QString& address) {
  try {
    std::rethrow_exception(error);
  } catch (const TimeLimitExceeded&) {
    return kRidTimeout;
  } catch (const GrpcStatusError& e) {
    const grpc::Status& status = e.status();
    // Only this exact message counts as the local deadline. The same code with other words goes on
    // to ridStatusText(), which says the service did not respond in time.
    if (status.error_code() == grpc::StatusCode::DEADLINE_EXCEEDED &&
        status.error_message() == "Deadline Exceeded")
      return kRidTimeout;
    // Must come before the choice by code: gRPC can report a failed handshake as UNAVAILABLE,
    // which would otherwise read as an offline relay.
    if (ridIsTls(status.error_message()))
      return QStringLiteral(
          "TLS verification failed while connecting to the relay export service. The "
          "certificate fingerprint or TLS mode may be wrong.");
    return ridStatusText(status, address);
  } catch (const RelayPkgStateError& e) {
    return QString::fromUtf8(e.what());
  } catch (const RedeemAddressError& e) {
    return QStringLiteral("The relay import link is invalid: ") + QString::fromUtf8(e.what());
  } catch (const std::invalid_argument& e) {
    // std::invalid_argument is a logic_error, so the RedeemAddressError handler, a runtime_error,
    // does not cover it.
    return QStringLiteral("The relay import link is invalid: ") + QString::fromUtf8(e.what());
  } catch (const std::exception& e) {
    return QStringLiteral("Unable to redeem relay package: ") + QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("Unable to redeem relay package: unknown error");
  }
}

// The coroutine can outlive the widget. The members are read before the first suspension, and
// after it only locals and `self` are used. `call` also has to live in this frame, because a
// coroutine lambda reads its captures through the function object.
QCoro::Task<void> RelayImportRedeemDialogW::redeem() {
  QPointer<RelayImportRedeemDialogW> self(this);
  // Copies: the dialog may be gone when the call ends.
  const Redeem call = redeem_;
  const QString address = address_;
  Clock& clock = clock_;
  std::exception_ptr failure;
  std::vector<uint8_t> blob;
  try {
    // Inside the try, so a bad address ends in the same error stage as a failed call.
    const auto [host, port] = splitAddress(address);
    blob = co_await withTimeLimit(call(fingerprint_.toStdString(), host.toStdString(),
                                       token_.toStdString(), port, tlsMode_.toStdString(), clock),
                                  kRedeemLimit, clock);
  } catch (...) {
    // Kept for later, so that one check below covers success and failure alike.
    failure = std::current_exception();
  }
  // `self` is null once the dialog is deleted; finished_ covers one that was dismissed but still
  // exists.
  if (!self || self->finished_) co_return;
  if (!failure) {
    // This QByteArray constructor copies, so `blob` may go with the frame. An empty package still
    // counts as a result.
    self->finish(QByteArray(reinterpret_cast<const char*>(blob.data()),
                            static_cast<qsizetype>(blob.size())));
    co_return;
  }
  // redraw() reads both fields, so they are set first. Nothing leads back from the error stage to
  // loading.
  self->stage_ = RedeemStage::error;
  self->errorText_ = redeemErrorMessage(failure, address);
  self->redraw();
}

void RelayImportRedeemDialogW::dismiss() { finish(std::nullopt); }

void RelayImportRedeemDialogW::finish(std::optional<QByteArray> result) {
  if (finished_) return;
  // Set before the host is called, so a second finish() reached from inside it returns at once.
  finished_ = true;
  if (result)
    ModalHost::close(this, QVariant(*result));
  else
    ModalHost::dismiss(this);
}

void RelayImportRedeemDialogW::redraw() {
  if (content_) {
    // Hidden first because deleteLater() waits for the event loop, and a layout gives hidden
    // widgets no room meanwhile.
    content_->hide();
    content_->deleteLater();
  }
  const ColorScheme& c = ThemeFactory::current().scheme;
  content_ = new QWidget(this);
  auto* v = new QVBoxLayout(content_);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(16);
  const auto text = [](const QString& s, TextStyle style, const char* name) {
    auto* label = MyText::label(s, style);
    label->setObjectName(QString::fromLatin1(name));
    // The error text can carry the server's message or the link's address; a QLabel left to detect
    // the format could render markup in it.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    return label;
  };
  if (stage_ == RedeemStage::loading) {
    v->addWidget(text(QStringLiteral("Connecting to Relay"), TextStyle{c.onSurface, 20, 700},
                      "RedeemTitle"));
    v->addWidget(LoadingAnimations::stretchedDots(c.primary, 48, clock_), 0, Qt::AlignHCenter);
    v->addWidget(text(QStringLiteral("Retrieving relay package from the temporary export "
                                     "service..."),
                      TextStyle{c.onSurfaceVariant, 14}, "RedeemLine"));
  } else {
    auto* icon = new QLabel;
    icon->setObjectName(QStringLiteral("RedeemErrorIcon"));
    icon->setPixmap(relayIconPixmap(RelayIcon::errorOutline, c.error, 40));
    v->addWidget(icon, 0, Qt::AlignHCenter);
    v->addWidget(text(errorText_.value_or(QStringLiteral("Relay import failed")),
                      TextStyle{c.error, 14}, "RedeemError"));
    QPointer<RelayImportRedeemDialogW> self(this);
    auto* dismissButton = StdWidgetz::sheetSecondaryButton(
        this, kitIcon(KitIcon::close, c.onSurface), QStringLiteral("Dismiss"), [self] {
          if (self) self->dismiss();
        });
    dismissButton->setObjectName(QStringLiteral("RedeemDismiss"));
    v->addWidget(dismissButton, 0, Qt::AlignHCenter);
  }
  // The cast holds because the constructor installed a QVBoxLayout.
  static_cast<QVBoxLayout*>(layout())->addWidget(content_);
  updateGeometry();
  adjustSize();
}

QCoro::Task<std::optional<QByteArray>> RelayImportRedeemDialogW::show(
    QWidget* page, QString address, QString token, QString fingerprint, QString tlsMode,
    Clock& clock) {
  auto* dialog = new RelayImportRedeemDialogW(std::move(address), std::move(token),
                                              std::move(fingerprint), std::move(tlsMode), clock);
  ModalOptions options;
  options.barrierDismissible = false;
  options.layout = [](QWidget* content, const QRect& overlay) {
    // 24 is left free on each side, within the limits: an overlay 400 wide gives 352, one 1000
    // wide gives 400 at x offset 300, and one 300 wide still gives 320.
    const int width = std::clamp(overlay.width() - 48, kMinWidth, kMaxWidth);
    // heightForWidth() is -1 when the content has no such rule; the size hint then serves.
    const int height = content->heightForWidth(width) > 0 ? content->heightForWidth(width)
                                                          : content->sizeHint().height();
    content->setGeometry(overlay.x() + (overlay.width() - width) / 2,
                         overlay.y() + (overlay.height() - height) / 2, width, height);
  };
  const std::optional<QVariant> result = co_await ModalHost::show(page, dialog, std::move(options));
  // A dismissal carries no value and ends here as none.
  if (!result || !result->canConvert<QByteArray>()) co_return std::nullopt;
  co_return result->toByteArray();
}
