// The record store's root: the one entry point of the engine.
//
// Each worker (thread) has its own root, `Vessa()`, made on first use and kept until the
// thread ends; roots are never shared between threads. A root holds the home directory of the
// box files, the registry of open boxes by name and the type adapters (it is the type
// registry). Initialise it once with a directory, register the record adapters, then open
// boxes by name:
//
//   vessa::Vessa().init("/path/to/data");
//   vessa::Vessa().registerAdapter<Channel>(std::make_shared<ChannelAdapter>());
//   auto channels = vessa::Vessa().openLazyBox<Channel>("channels");
//
// Box names are case-insensitive: they are lower-cased and the lower-cased name is also the
// stem of the box's file names. Names that cannot be a plain file name are refused.
// Every file operation is a synchronous call on the calling thread.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "vessa/backend_manager.h"
#include "vessa/box.h"
#include "vessa/box_base.h"
#include "vessa/compaction.h"
#include "vessa/errors.h"
#include "vessa/frame_cipher.h"
#include "vessa/lazy_box.h"
#include "vessa/type_registry.h"

namespace vessa {

class VessaImpl : public TypeRegistryImpl {
 public:
  // Longest box name: the longest file name of a box ("<name>.vessac") must fit a directory
  // entry.
  static constexpr size_t kMaxBoxNameBytes = 255 - 7;

  VessaImpl();
  // Closes the boxes still open (errors are ignored: nobody is left to receive them).
  ~VessaImpl() override;
  VessaImpl(const VessaImpl&) = delete;
  VessaImpl& operator=(const VessaImpl&) = delete;

  // Whether `init` warns when called on a worker other than the main one. On by default;
  // process-wide.
  static std::atomic<bool> unsafeWorkerWarning;

  // Sets the home directory and selects the file manager (or takes `manager`, which tests
  // use to put a failing file layer under the boxes). May be called again.
  void init(std::string path, std::unique_ptr<BackendManager> manager = nullptr);
  const std::optional<std::string>& homeDirectory() const { return homeDirectory_; }

  // Opens the box of that name, or returns the one already open. Fails when the name is open
  // as the other kind of box or with another element type ("... is already open and of
  // type ..."), and with the file layer's or decoder's error when the box cannot be opened.
  //
  // With a cipher the box is sealed (SEALED_FRAMES.md): keys and values of every frame are
  // encrypted, and a file that still holds plain frames is rewritten sealed during the open.
  // A wrong key fails with StoreKeyError and leaves the file unchanged; so does a sealed box
  // opened without a cipher. An open box asked for with a cipher must be sealed with the
  // same key; asked for without one, it is returned as it is.
  template <typename E = Value>
  std::shared_ptr<Box<E>> openBox(const std::string& name, CompactionStrategy strategy = {},
                                  FrameCipherPtr cipher = nullptr) {
    return std::static_pointer_cast<Box<E>>(openBoxInternal(
        name, false, elementTypeOf<E>(), std::move(strategy), std::move(cipher),
        [](VessaImpl& root, std::string n, CompactionStrategy s, std::unique_ptr<StorageBackend> b,
           BoxBaseImpl::ElementType t) -> std::shared_ptr<BoxBaseImpl> {
          return std::make_shared<Box<E>>(root, std::move(n), std::move(s), std::move(b),
                                          std::move(t));
        }));
  }
  template <typename E = Value>
  std::shared_ptr<LazyBox<E>> openLazyBox(const std::string& name, CompactionStrategy strategy = {},
                                          FrameCipherPtr cipher = nullptr) {
    return std::static_pointer_cast<LazyBox<E>>(openBoxInternal(
        name, true, elementTypeOf<E>(), std::move(strategy), std::move(cipher),
        [](VessaImpl& root, std::string n, CompactionStrategy s, std::unique_ptr<StorageBackend> b,
           BoxBaseImpl::ElementType t) -> std::shared_ptr<BoxBaseImpl> {
          return std::make_shared<LazyBox<E>>(root, std::move(n), std::move(s), std::move(b),
                                              std::move(t));
        }));
  }

  // The open box of that name, when its kind and element type match.
  // VessaError "Box not found. Did you forget to call Vessa.openBox()?" when it is not open.
  template <typename E = Value>
  std::shared_ptr<Box<E>> box(const std::string& name) const {
    return std::static_pointer_cast<Box<E>>(getBoxInternal(name, false, elementTypeOf<E>()));
  }
  template <typename E = Value>
  std::shared_ptr<LazyBox<E>> lazyBox(const std::string& name) const {
    return std::static_pointer_cast<LazyBox<E>>(getBoxInternal(name, true, elementTypeOf<E>()));
  }

  bool isBoxOpen(const std::string& name) const;

  // Deletes the box's files; an open box is closed first. Missing files are no error.
  void deleteBoxFromDisk(const std::string& name);
  // Keeps the data file of a box that is not open under "<name><suffix>" beside it (for a
  // file that cannot be loaded and should not be lost); answers the new path, or none when
  // the box has no data file. VessaError while the box is open.
  std::optional<std::string> moveBoxAside(const std::string& name, const std::string& suffix);

  // Closes every open box. The root stays initialised and can open boxes again.
  void close();

  // Used by boxes and object lists.
  void unregisterBox(const std::string& name);
  std::shared_ptr<BoxBaseImpl> getBoxWithoutCheckInternal(const std::string& name) const;

  // Object lists read from a box file are bound to this root.
  ObjectPtr makeVessaList(std::string boxName, std::vector<Key> keys) const override;

  // The calling worker's debug name: what `setWorkerDebugName` set, else "main" on the
  // process's main thread, else the thread's name (empty when it has none).
  static std::string workerDebugName();
  // Names the calling worker (also as its thread name, cut to what the system keeps).
  static void setWorkerDebugName(const std::string& name);

  // The box-name rules: lower case (Unicode), and a name the file system can take as it is.
  static std::string lowerCaseName(const std::string& name);
  static void checkBoxName(const std::string& lowerCasedName);

 private:
  using BoxFactory = std::shared_ptr<BoxBaseImpl> (*)(VessaImpl&, std::string, CompactionStrategy,
                                                      std::unique_ptr<StorageBackend>,
                                                      BoxBaseImpl::ElementType);

  template <typename E>
  static BoxBaseImpl::ElementType elementTypeOf() {
    static_assert(std::is_same_v<E, Value> || std::is_base_of_v<Object, E>,
                  "a box holds any value (vessa::Value) or records deriving from vessa::Object");
    ValueType t = valueTypeOf<E>();
    return {t.exact, t.name};
  }

  std::shared_ptr<BoxBaseImpl> openBoxInternal(const std::string& name, bool lazy,
                                               BoxBaseImpl::ElementType elementType,
                                               CompactionStrategy strategy, FrameCipherPtr cipher,
                                               BoxFactory factory);
  std::shared_ptr<BoxBaseImpl> getBoxInternal(const std::string& name, bool lazy,
                                              const BoxBaseImpl::ElementType& elementType) const;
  BackendManager& manager();
  void warnIfUnsafeWorker() const;

  std::unordered_map<std::string, std::shared_ptr<BoxBaseImpl>> openBoxes_;
  // Names whose open is running. Opens are synchronous, so only an open started from inside
  // another open of the same name (an adapter or a log sink calling back) can meet one.
  std::unordered_set<std::string> pendingOpens_;
  std::optional<std::string> homeDirectory_;
  std::unique_ptr<BackendManager> backendManager_;
};

// The calling worker's root, made on first use.
VessaImpl& Vessa();

}  // namespace vessa
