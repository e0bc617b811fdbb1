// The store inspector: lets a debug tool list the open boxes, read their frames and values, and
// follow their changes through the in-process debugging service (debug_service.h).
//
// It is debug tooling only: nothing in the program reads its answers, and the engine works the
// same whether a tool is attached or not. The inspector itself (`VessaConnect`) exists only in
// development builds; the frame form and the interface boxes offer it are always there.
//
// Requests, each answering the JSON text {"result": ...} or an error answer:
//   "ext.vessa.listBoxes"     -> the registered box names, in registration order
//   "ext.vessa.getBoxFrames"  args {"name"}        -> the box's frames in key order
//   "ext.vessa.loadValue"     args {"name", "key"} -> the encoded value, or null
// Events: "ext.vessa.boxRegistered" {"name"}, "ext.vessa.boxUnregistered" {"name"},
//   "ext.vessa.boxEvent" {"box", "frame"} (only for boxes listed by a "listBoxes" request).
// Values travel encoded by RawObjectWriter, as JSON arrays of byte numbers.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "vessa/change_notifier.h"
#include "vessa/frame.h"
#include "vessa/key.h"
#include "vessa/type_registry.h"
#include "vessa/value.h"

namespace vessa {

// One frame as the inspector shows it. `value` holds the decoded value (null for lazy frames)
// until the inspector replaces it by its encoding.
struct InspectorFrame {
  Key key;
  Value value;
  bool lazy = false;
  bool deleted = false;

  static InspectorFrame fromFrame(const Frame& frame);
  InspectorFrame copyWith(Value newValue) const;
  // {"key", "value", "lazy", "deleted"}
  Value toJson() const;
};

// What the inspector needs of a box.
class InspectableBox {
 public:
  virtual ~InspectableBox() = default;
  virtual const std::string& name() const = 0;
  virtual const TypeRegistry& typeRegistry() const = 0;
  // Every frame in key order; works on a closed box too.
  virtual std::vector<InspectorFrame> getFrames() = 0;
  // The value under `key` as `get` reads it (from memory, or from the file when lazy).
  virtual Value loadValue(const Key& key) = 0;
  virtual ChangeNotifier::Subscription watch(ChangeNotifier::Listener onEvent,
                                             ChangeNotifier::DoneListener onDone = {}) = 0;
  virtual void unwatch(ChangeNotifier::Subscription subscription) = 0;
};

#ifdef VESSA_DEV_BUILD

enum class ConnectEvent { boxRegistered, boxUnregistered, boxEvent };
enum class ConnectAction { listBoxes, getBoxFrames, loadValue };

// "boxRegistered", ...; the text forms are "ConnectEvent." / "ConnectAction." + name.
std::string connectEventName(ConnectEvent event);
std::string connectActionName(ConnectAction action);
std::string toString(ConnectEvent event);
std::string toString(ConnectAction action);
// The wire names: "ext.vessa." + name.
std::string connectEventKind(ConnectEvent event);
std::string connectActionMethod(ConnectAction action);

// One change of a box as posted in "ext.vessa.boxEvent".
struct BoxEventPayload {
  std::string box;
  InspectorFrame frame;
  // {"box", "frame"}
  Value toJson() const;
};

// The inspector. Its state belongs to the calling worker, like the engine root and the
// debugging service it registers on.
class VessaConnect {
 public:
  // After a box has opened: registers the request handlers the first time, then the box
  // (a name already registered is ignored) and posts "ext.vessa.boxRegistered".
  static void registerBox(const std::shared_ptr<InspectableBox>& box);
  // When a box closes: drops it and its change subscription, posts "ext.vessa.boxUnregistered".
  // Only the very box that was registered under its name is dropped.
  static void unregisterBox(const InspectableBox& box);

  // The actions behind the requests (`args` is the decoded JSON object of the request).
  static Value listBoxes();
  static Value getBoxFrames(const Map& args);
  static Value loadValue(const Map& args);

  // The inspector's encoding of one value.
  static Bytes writeValue(const TypeRegistry& registry, const Value& value);

  // Makes the worker's inspector state (and its debugging service) exist now, so that it
  // outlives an engine root made after it on the same worker.
  static void touch();
};

#endif  // VESSA_DEV_BUILD

}  // namespace vessa
