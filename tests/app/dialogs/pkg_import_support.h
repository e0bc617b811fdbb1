// For the import sheets' tests: connection packages made the way relays and orchestrators make
// them (real Argon2id and AES-GCM), and where a sheet put the message of a failed decryption.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <optional>

#include "app/dialogs/png_import_sheet_w.h"
#include "app/input/text_controller.h"
#include "app/ui_utilz/global_ui_alert.h"
#include "core/share/relay_pkg_mapping.h"
#include "tests/app/proc/fake_bg_port.h"
#include "tests/core/share/relay_pkg_builder.h"

namespace vornel_test {

inline QByteArray pisBytes(const pkg_builder::Bytes& b) {
  return QByteArray(reinterpret_cast<const char*>(b.data()), static_cast<qsizetype>(b.size()));
}

template <typename Message>
QByteArray pisSealed(const Message& message, const std::string& password) {
  return pisBytes(pkg_builder::encryptPackage(pkg_builder::serialized(message), password));
}

inline QByteArray pisPng(const QByteArray& blob) {
  return pisBytes(pkg_builder::png({pkg_builder::ihdr(),
                                    {"qEXs", pkg_builder::Bytes(blob.begin(), blob.end())},
                                    pkg_builder::iend()}));
}

inline relay_config::RelayConnectionPackage pisRelayPkg() {
  relay_config::RelayConnectionPackage p;
  p.set_version(1);
  p.set_relay_id("rid-5");
  p.set_relay_alias("Pkg Alias");
  p.set_host("10.9.9.9");
  p.set_port("9443");
  p.set_tls_mode("self-signed");
  p.set_server_certificate("SRV");
  p.set_client_certificate("CLI");
  p.set_client_key("KEY");
  return p;
}

inline relayorch::v1::RelayOrchPackage pisOrchPkg() {
  relayorch::v1::RelayOrchPackage p;
  p.set_host("10.8.8.8");
  p.set_port("7443");
  p.set_ca_certificate("CA");
  p.set_client_certificate("CLI");
  p.set_client_key("KEY");
  return p;
}

// The child of `root` named `name` that is not hidden on purpose (a redraw hides the previous
// views and leaves them until the event loop deletes them; new ones show from the event loop).
template <typename W>
W* pisShown(QWidget* root, const QString& name) {
  for (W* w : root->findChildren<W*>(name)) {
    bool hidden = false;
    for (QWidget* p = w; p && p != root; p = p->parentWidget())
      hidden = hidden || (p->isHidden() && p->testAttribute(Qt::WA_WState_ExplicitShowHide));
    if (!hidden) return w;
  }
  return nullptr;
}

// Where a failed decryption's message went: under the password field, under the file section,
// or into an alert ("" for none of them).
struct PisOutcome {
  QString password;
  QString file;
  QString alert;
  bool operator==(const PisOutcome&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const PisOutcome& o) {
  return out << "{password: \"" << o.password.toStdString() << "\", file: \""
             << o.file.toStdString() << "\", alert: \"" << o.alert.toStdString() << "\"}";
}

// Runs "Import" with `password`, after choosing `png` when given.
inline PisOutcome pisDecrypt(PngImportSheetW& sheet, const QString& password,
                             const std::optional<QByteArray>& png = std::nullopt) {
  GlobalUIAlert::alertList.clear();
  if (png) sheet.setSelectedPng(*png, QStringLiteral("export.png"));
  sheet.passwordController()->setText(password);
  auto run = startTask(sheet.decrypt());
  spinUntil([&] { return run->ended(); });
  return {sheet.passwordError().value_or(QString()), sheet.fileError().value_or(QString()),
          GlobalUIAlert::alertList.value(0)};
}

}  // namespace vornel_test
