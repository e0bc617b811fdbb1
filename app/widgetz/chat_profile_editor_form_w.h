// The chat profile form: a working copy of one profile's editable values, shown as a name-and-
// tags card and collapsible sections. It stores nothing; its host reads the edited profile with
// `buildResult`, as often as it likes. The working copy is loaded once: a form for another
// profile is a new form.
//
// Only the two image indices are clamped when loading; every other number is kept as stored,
// even outside its control's range: such a value shows as an extra first drop-down item or puts
// a slider's thumb at the near end, and stays unchanged until the user picks another.
//
// Motion runs on the Clock given (else the animations' default clock): the symmetric-ratchet
// explanation opens and closes in 180 ms, the "Enable notifications" row fades in 200 ms.
#pragma once

#include <QtWidgets/QWidget>
#include <array>
#include <chrono>
#include <vector>

#include "core/data/records/chat_profile_data.h"
#include "core/data/records/media_settings_data.h"

class AnimationController;
class Clock;
class QAbstractButton;
class QComboBox;
class QLabel;
class QLineEdit;
class QPixmap;
class QSlider;
class FormSwitch;

class ChatProfileEditorFormW final : public QWidget {
  Q_OBJECT

 public:
  // The sections in their order.
  enum Section { channel, notifications, image, encryption, retention, relay, kSectionCount };

  struct SliderRange {
    const char* name;
    int min, max, step;
  };
  static constexpr SliderRange kIterations{"iterations", 1, 16, 1};
  static constexpr SliderRange kRatchetFreq{"ratchetFreq", 5, 200, 5};
  static constexpr SliderRange kCheckpoint{"checkpoint", 50, 2000, 50};
  static constexpr SliderRange kMinPadding{"minPadding", 0, 256, 16};
  static constexpr SliderRange kBlockSize{"blockSize", 64, 1024, 64};
  static constexpr std::chrono::milliseconds kSymInfoMotion{180};
  static constexpr std::chrono::milliseconds kNotifyFade{200};

  // `showIdentity`: the name-and-tags card (with "Expand all sections").
  ChatProfileEditorFormW(ChatProfileData profile, bool showIdentity, bool showNotifications,
                         Clock* clock = nullptr, QWidget* parent = nullptr);
  ~ChatProfileEditorFormW() override;

  ChatProfileData buildResult() const;

  // Opens (true) or closes every section shown; sections that are not shown are skipped.
  void setAllExpansion(bool open);
  // Takes a section out of the form, for a host that shows its setting itself; the working copy
  // keeps the section's values as loaded.
  void leaveOutSection(Section section);
  bool isSectionOpen(Section section) const;
  void setSectionOpen(Section section, bool open);
  void setAdvancedOpen(bool open);
  bool isAdvancedOpen() const;
  // The tags sheet over the form's window; a text it returns replaces the tags (an empty one
  // clears them), a dismissal keeps them, and nothing happens once the form is gone.
  void openTagsSheet();
  void toggleSymRatchetInfo();

  // The working copy.
  QLineEdit* nameCtrl = nullptr;
  std::vector<QString> tags;
  int64_t combo, kdf, iterations, ratchetFreq, checkpoint, minPadding, blockSize;
  bool symRatchet, shareEnabled, modQueue, notifyAllowed, notifyEnabled, stripMeta, autoDelete;
  std::string execMode;
  int64_t ttlDays;
  MediaImageExportMode imgMode;
  MediaImageResizeOption resizeOption;
  // The "Expand all sections" switch and whether the ratchet explanation is shown.
  bool expandAll = false;
  bool showSymRatchetInfo = false;

  // The controls, for the host and tests.
  QComboBox* comboBox() const { return comboBox_; }
  QComboBox* kdfBox() const { return kdfBox_; }
  QSlider* slider(const SliderRange& range) const;
  QLabel* sliderCaption(const SliderRange& range) const;
  // The value shown over the thumb while it is dragged (hidden otherwise).
  QLabel* sliderValueLabel(const SliderRange& range) const;
  QAbstractButton* sectionHeader(Section section) const;
  QAbstractButton* symRatchetInfoButton() const { return symInfoButton_; }
  // Holds the explanation; its height follows the opening motion.
  QWidget* symRatchetExplanation() const { return symInfoHolder_; }
  QWidget* enableNotifyRow() const { return enableNotifyRow_; }
  FormSwitch* allowNotifySwitch() const { return allowNotify_; }
  FormSwitch* enableNotifySwitch() const { return enableNotify_; }
  FormSwitch* expandAllSwitch() const { return expandAll_; }
  void setTags(const std::vector<QString>& next);

 private:
  QWidget* section(Section which, const QPixmap& icon, const QString& title,
                   const QString& subtitle = {});
  QWidget* labelSlider(const SliderRange& range, int64_t* field, QString before, QString after);
  void rebuildTags();
  void setSymInfoIcon();
  void fadeEnableNotifyRow(bool show);
  struct SliderParts {
    const char* name;
    QSlider* slider;
    QLabel* caption;
    QLabel* valueLabel;
  };
  const SliderParts* sliderParts(const SliderRange& range) const;

  ChatProfileData profile_;
  bool showIdentity_, showNotifications_;
  Clock* clock_;
  std::array<QWidget*, kSectionCount> bodies_{};
  std::array<QAbstractButton*, kSectionCount> headers_{};
  QWidget* advancedBody_ = nullptr;
  QComboBox* comboBox_ = nullptr;
  QComboBox* kdfBox_ = nullptr;
  FormSwitch* allowNotify_ = nullptr;
  FormSwitch* enableNotify_ = nullptr;
  QWidget* enableNotifyRow_ = nullptr;
  FormSwitch* expandAll_ = nullptr;
  QWidget* tagsHolder_ = nullptr;
  QWidget* tagsChips_ = nullptr;
  QAbstractButton* advancedToggle_ = nullptr;
  QAbstractButton* symInfoButton_ = nullptr;
  QWidget* symInfoHolder_ = nullptr;
  QLabel* symInfoText_ = nullptr;
  AnimationController* symInfoMotion_ = nullptr;
  AnimationController* notifyFade_ = nullptr;
  std::vector<SliderParts> sliders_;
};
