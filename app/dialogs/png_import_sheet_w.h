// The one sheet that imports an encrypted connection package, in two stages: first it takes the
// package (a PNG the user picks, or a blob its caller already holds) and the share password and
// decrypts; then it previews the record, asks for a name and hands both to its caller's confirm
// step. It knows nothing of relays or orchestrators: `PngImportConfig<Record>` supplies every
// record-specific step, and the widget holds the record type-erased (moc takes no template).
//
// Every wait is followed by a liveness check: a decryption or confirm that ends after the sheet
// has gone changes nothing and shows nothing. Errors of this sheet are alerts of 6 s.
#pragma once

#include <QCoro/QCoroTask>
#include <QtCore/QByteArray>
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>
#include <any>
#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <vector>

class QLabel;
class TextController;
struct TextStyle;

// Thrown by a confirm step that has shown its own message (or none): the sheet stays open, busy
// cleared, nothing logged or shown.
class PngImportValidationException : public std::exception {
 public:
  const char* what() const noexcept override { return "PngImportValidationException"; }
};

// The record-independent form of the configuration; `PngImportConfig` makes it.
struct PngImportSheetSetup {
  using Decrypt = std::function<QCoro::Task<std::any>(QByteArray bytes, QString password)>;
  using ErrorText = std::function<std::optional<QString>(const std::exception&)>;

  QString title;
  std::function<void()> onClose;  // none: the sheet dismisses the modal that holds it
  std::optional<QByteArray> preloadedBlob;
  bool hideFilePicker = false;
  QString pngHint;
  Decrypt decryptPng;
  Decrypt decryptBlob;
  std::function<QString(const std::any&)> nameFromRecord;
  std::function<void(const std::any&)> onDecrypted;
  std::function<QWidget*(const std::any&)> previewBuilder;
  std::function<QWidget*(const std::any&)> extraBuilder;
  std::function<QCoro::Task<void>(QWidget* context, std::any record, QString name)> confirm;
  ErrorText passwordErrorText;
  ErrorText fileErrorText;
  ErrorText importErrorText;
  QString nameLabel;
  std::optional<QString> nameHelpText;
  std::function<QString()> confirmLabel;
};

// The typed configuration of one record type; `setup()` erases the type for the widget.
template <typename Record>
struct PngImportConfig {
  using Decrypt = std::function<QCoro::Task<Record>(QByteArray bytes, QString password)>;

  QString title;
  std::function<void()> onClose;
  std::optional<QByteArray> preloadedBlob;
  bool hideFilePicker = false;
  QString pngHint;
  Decrypt decryptPng;
  Decrypt decryptBlob;
  std::function<QString(const Record&)> nameFromRecord;
  std::function<void(const Record&)> onDecrypted;
  std::function<QWidget*(const Record&)> previewBuilder;
  std::function<QWidget*(const Record&)> extraBuilder;
  std::function<QCoro::Task<void>(QWidget* context, Record record, QString name)> confirm;
  PngImportSheetSetup::ErrorText passwordErrorText;
  PngImportSheetSetup::ErrorText fileErrorText;
  PngImportSheetSetup::ErrorText importErrorText;
  QString nameLabel;
  std::optional<QString> nameHelpText;
  std::function<QString()> confirmLabel;

  PngImportSheetSetup setup() const {
    PngImportSheetSetup s;
    s.title = title;
    s.onClose = onClose;
    s.preloadedBlob = preloadedBlob;
    s.hideFilePicker = hideFilePicker;
    s.pngHint = pngHint;
    s.decryptPng = erased(decryptPng);
    s.decryptBlob = erased(decryptBlob);
    if (nameFromRecord)
      s.nameFromRecord = [f = nameFromRecord](const std::any& r) {
        return f(std::any_cast<const Record&>(r));
      };
    if (onDecrypted)
      s.onDecrypted = [f = onDecrypted](const std::any& r) { f(std::any_cast<const Record&>(r)); };
    if (previewBuilder)
      s.previewBuilder = [f = previewBuilder](const std::any& r) {
        return f(std::any_cast<const Record&>(r));
      };
    if (extraBuilder)
      s.extraBuilder = [f = extraBuilder](const std::any& r) {
        return f(std::any_cast<const Record&>(r));
      };
    if (confirm)
      s.confirm = [f = confirm](QWidget* context, std::any r, QString name) -> QCoro::Task<void> {
        co_await f(context, std::any_cast<Record>(std::move(r)), std::move(name));
      };
    s.passwordErrorText = passwordErrorText;
    s.fileErrorText = fileErrorText;
    s.importErrorText = importErrorText;
    s.nameLabel = nameLabel;
    s.nameHelpText = nameHelpText;
    s.confirmLabel = confirmLabel;
    return s;
  }

 private:
  static PngImportSheetSetup::Decrypt erased(const Decrypt& f) {
    if (!f) return {};
    return [f](QByteArray bytes, QString password) -> QCoro::Task<std::any> {
      Record record = co_await f(std::move(bytes), std::move(password));
      co_return std::any(std::move(record));
    };
  }
};

class PngImportSheetW final : public QWidget {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds kErrorAlert{6000};
  static constexpr int kNameMin = 3;
  static constexpr int kNameMax = 128;
  static constexpr double kBusyOpacity = 0.6;
  static constexpr int kFormHeightCap = 440;
  static inline const QString kPngFilter = QStringLiteral("*.png *.PNG");

  explicit PngImportSheetW(PngImportSheetSetup setup, QWidget* parent = nullptr);
  ~PngImportSheetW() override;

  // The user's steps, as the buttons run them.
  void pickPng();
  void setSelectedPng(const QByteArray& bytes, const QString& fileName);
  void setFileError(const QString& text);
  QCoro::Task<void> decrypt();
  QCoro::Task<void> confirmImport();
  void cancel();
  // Redraws from the state (the configuration's views are built again).
  void redraw();

  TextController* passwordController() const { return password_; }
  TextController* nameController() const { return name_; }
  bool busy() const { return busy_; }
  bool obscurePassword() const { return obscurePassword_; }
  void setObscurePassword(bool on);
  bool showHint() const { return showHint_; }
  void setShowHint(bool on);
  bool usesPreloadedBlob() const { return setup_.preloadedBlob.has_value(); }
  bool isPreviewLocked() const { return decrypted_.has_value(); }
  const std::any& decrypted() const { return decrypted_; }
  const std::optional<QByteArray>& pngBytes() const { return pngBytes_; }
  const std::optional<QString>& pngName() const { return pngName_; }
  const std::optional<QString>& fileError() const { return fileError_; }
  const std::optional<QString>& passwordError() const { return passwordError_; }
  const std::optional<QString>& nameError() const { return nameError_; }
  bool closed() const { return closed_; }

 private:
  bool shown() const { return !closed_; }
  void closeSheet();
  QWidget* buildFormBody();
  QWidget* buildFilePickerSection();
  QWidget* buildPasswordField();
  QWidget* buildNameField();
  QWidget* buildButtons();

  PngImportSheetSetup setup_;
  TextController* password_;
  TextController* name_;
  bool busy_ = false;
  bool obscurePassword_ = true;
  bool showHint_ = false;
  std::optional<QByteArray> pngBytes_;
  std::optional<QString> pngName_;
  std::any decrypted_;
  std::optional<QString> fileError_;
  std::optional<QString> passwordError_;
  std::optional<QString> nameError_;
  bool closed_ = false;
  QWidget* content_ = nullptr;
};

// A wrapping plain-text label (texts from packages and links are never rich text).
QLabel* pngImportLabel(const QString& text, const TextStyle& style, const QString& objectName = {});

// An info icon beside a wrapping note.
QWidget* pngImportNote(const QString& text, const QString& objectName);

// The sheets' one-line text field: label, error line (hidden in place by typing), optional help
// line and a "<length>/<maxLength>" counter, in the error colour past the maximum (0: none).
QWidget* pngImportTextField(QWidget* page, const QString& label, TextController* controller,
                            const std::optional<QString>& errorText,
                            const std::optional<QString>& helpText, int maxLength);

// The readers' byte form of a package.
inline std::vector<uint8_t> pngImportBytes(const QByteArray& bytes) {
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}
