// The image export options: the card that shows them, the labels of the choices, and the three
// functions that read the saved choices, save them as the application's media settings and tie a
// card to a sheet's state.
#pragma once

#include <QCoro/QCoroTask>
#include <QtWidgets/QWidget>
#include <functional>
#include <memory>

#include "app/bloc/attachment_export_options.h"

class QCheckBox;
class QComboBox;
class QLabel;

QString mediaImageExportModeLabel(MediaImageExportMode mode);
QString mediaImageResizeOptionLabel(MediaImageResizeOption option);

class ImageExportOptionsCardW final : public QWidget {
  Q_OBJECT

 public:
  struct Options {
    MediaImageExportMode imageExportMode = MediaImageExportMode::compatibleJpgOnly;
    bool stripMetadata = false;
    MediaImageResizeOption imageResizeOption = MediaImageResizeOption::original;
    std::function<void(MediaImageExportMode)> onImageExportModeChanged;
    std::function<void(bool)> onStripMetadataChanged;
    std::function<void(MediaImageResizeOption)> onImageResizeOptionChanged;
    bool collapsible = false;
    bool showHeicExportMode = false;
  };

  explicit ImageExportOptionsCardW(Options options, QWidget* parent = nullptr);

  // The collapsed row's subtitle.
  static QString summary(MediaImageExportMode mode, bool strip, MediaImageResizeOption resize,
                         bool showHeicExportMode);
  static const QString kHeicStripWarning;

  // New values, shown in place (the expanded row stays as it is; the callbacks stay).
  void setValues(MediaImageExportMode mode, bool strip, MediaImageResizeOption resize,
                 bool showHeicExportMode);
  const Options& options() const { return options_; }
  bool isExpanded() const { return expanded_; }
  void setExpanded(bool on);

 private:
  void refresh();

  Options options_;
  bool expanded_ = false;
  QWidget* header_ = nullptr;
  QLabel* subtitle_ = nullptr;
  QLabel* chevron_ = nullptr;
  QWidget* body_ = nullptr;
  QWidget* modeRow_ = nullptr;
  QComboBox* mode_ = nullptr;
  QComboBox* resize_ = nullptr;
  QCheckBox* strip_ = nullptr;
  QWidget* warning_ = nullptr;
};

// The three values a sheet starts with.
struct MediaExportSettings {
  MediaImageExportMode imageExportMode = MediaImageExportMode::compatibleJpgOnly;
  MediaImageResizeOption imageResizeOption = MediaImageResizeOption::original;
  bool stripMetadata = false;
};

// From `channelMedia` when given, else from the application's media settings; indices outside
// their range give `compatibleJpgOnly` and `original`.
MediaExportSettings loadMediaExportSettings(const MediaSettingsData* channelMedia = nullptr);

// Writes the values into the application's media settings (never a chat space's) and stores
// {"mediaSettings": their map form} through the worker.
QCoro::Task<void> persistMediaExportSettings(MediaImageExportMode mode,
                                             MediaImageResizeOption resize, bool strip);

struct MediaExportOptionCallbacks {
  std::function<void(MediaImageExportMode)> onImageExportModeChanged;
  std::function<void(MediaImageResizeOption)> onImageResizeOptionChanged;
  std::function<void(bool)> onStripMetadataChanged;
};
struct MediaExportOptionAccess {
  std::function<MediaImageExportMode()> mode;
  std::function<MediaImageResizeOption()> resize;
  std::function<bool()> strip;
  std::function<void(MediaImageExportMode)> setMode;
  std::function<void(MediaImageResizeOption)> setResize;
  std::function<void(bool)> setStrip;
  std::function<void()> rebuild;
};
// Each callback hands the value to its writer, rebuilds, then persists the three values read
// back (not waited for).
MediaExportOptionCallbacks buildMediaExportOptionCallbacks(MediaExportOptionAccess access);
