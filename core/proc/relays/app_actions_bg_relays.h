// Relay and relay-pool administration of the background worker: storing a relay (alone or into
// pools), adding a stored relay to a pool, switching it on and off, disconnecting, changing
// and removing it; creating, changing and removing relay pools. Each operation changes the
// stored records and the live connection state together, and answers its failure as a value
// (-1, false or none) after logging it; nothing is rolled back.
//
// A relay shared by several pools is one live relay: removing a pool closes only the relays
// that no other live pool lists, and the channels of a removed pool stay as read-only
// channels without a pool (they keep their messages and can still be deleted). Removing a
// relay always closes it. A relay closed here leaves the set of online relays and the UI is
// told, so that a later connect of the same relay is reported as new.
//
// Runs on the background worker's event loop; operations interleave only at their waits.
#pragma once

#include <QCoro/QCoroTask>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/async/clock.h"
#include "core/async/task_scope.h"
#include "core/data/records/relay_data.h"
#include "core/data/records/relay_pool_data.h"
#include "core/proc/cmd/iso_cmd.h"
#include "core/proc/cmd/iso_cmds.h"

class ChannelData;
class ConnState;
class MyVessa;
class ProcBgEntry;
class ProcMsgAbstract;
class RelayPoolState;
class RelayState;

class AppActionsBGRelays {
 public:
  using Send = std::function<void(const IsoCmd& message)>;
  // Connects one relay now (through the pools that list it); true once it is connected.
  using ConnectRelay = std::function<QCoro::Task<bool>(int64_t relayDbid)>;
  // Stores one channel record; false when the store refused it.
  using StoreChannel = std::function<bool(const ChannelData& channel)>;

  // The store, the connection state, the engine and the clock outlive this object.
  AppActionsBGRelays(MyVessa& store, ConnState& conn, ProcMsgAbstract* procMsg,
                     ConnectRelay connectRelay, Clock& clock = Clock::system());
  ~AppActionsBGRelays();
  AppActionsBGRelays(const AppActionsBGRelays&) = delete;
  AppActionsBGRelays& operator=(const AppActionsBGRelays&) = delete;

  // Registers the handlers below; `actions` gives the operations once the services have
  // started (null before: the command then gets its failure answer).
  static void registerHandlers(ProcBgEntry& entry, std::function<AppActionsBGRelays*()> actions);

  // The record a pool change stores over `live`. An Ultra pool changed as an Ultra pool keeps
  // its live members and rotation state (the worker may have rotated since the editor took its
  // copy) and takes only the name and the four policy numbers; any other change is taken whole
  // (members, mode and mode data). The dbid, uuid and channel list are always the live ones.
  static RelayPoolData mergedPoolUpdate(const RelayPoolData& live, const RelayPoolData& update);

  // ---- relays ----
  // Numbers and stores a copy of the relay and gives it a live, unconnected state: the new
  // dbid, or -1.
  QCoro::Task<int64_t> addRelayToDBOnly(RelayData relay);
  // As above, then adds it to each pool in turn (a pool that fails is logged and skipped).
  QCoro::Task<int64_t> addRelayAddPools(RelayData relay, std::vector<int64_t> poolDbids);
  // Puts a stored relay into a pool's record (once) and live state; it connects when the pool
  // carries channels.
  QCoro::Task<bool> addRelayToPool(int64_t relayDbid, int64_t poolDbid);
  // Active: the flag is set and stored, then the relay is connected. Inactive: a connected
  // relay is disconnected, then the flag is stored.
  QCoro::Task<bool> setRelayActive(int64_t relayDbid, bool active);
  // Closes the relay's client (an attempt under way ends unconnected), takes it out of the
  // reconnect loop and reports it offline.
  QCoro::Task<bool> disconnectRelay(int64_t relayDbid);
  // Takes the relay out of every pool that lists it (each pool stored), closes it, deletes its
  // record and its live state. Channels are not touched.
  QCoro::Task<bool> removeRelay(int64_t relayDbid);
  // The live relay takes the record (every pool holding it sees it) and it is stored. A
  // connected relay is disconnected and handed to the reconnect loop, which dials the
  // record's endpoint; a relay that is not connected dials the new endpoint on its next
  // attempt.
  QCoro::Task<bool> updateRelay(RelayData relay);

  // ---- pools ----
  // Numbers and stores a copy, builds its live state over the live relays and channels and
  // connects it when it has both: the live pool, or none.
  QCoro::Task<std::shared_ptr<RelayPoolState>> addRelayPool(RelayPoolData pool);
  // The live record keeps its identity, uuid and channels and takes the name, the mode, the
  // members and the mode data; the live relays follow at the next reconciliation.
  QCoro::Task<bool> updateRelayPool(RelayPoolData pool);
  // Orphans the pool's channels, closes the pool's relays that no other live pool lists, and
  // deletes the pool. The relays stay stored and live.
  QCoro::Task<bool> removeRelayPool(int64_t poolDbid);

  // Takes the channels naming the pool out of it and gives each a record with no pool and
  // read-only set (all else kept) and a live state without a pool in the same place of the
  // connection state; each record is stored before the next. The number orphaned.
  static int orphanChannelsForDeletedRelayPool(ConnState& conn, RelayPoolState& pool,
                                               const StoreChannel& storeChannel);

  // ---- handlers: each sends its reply through `reply` ----
  QCoro::Task<void> addRelayOnlyCmd(const AddRelayOnlyCmd& cmd, Send reply);
  QCoro::Task<void> addRelayAddPoolsCmd(const AddRelayAddPoolsCmd& cmd, Send reply);
  QCoro::Task<void> addRelayToPoolCmd(const AddRelayToPoolCmd& cmd, Send reply);
  QCoro::Task<void> setRelayActiveCmd(const SetRelayActiveCmd& cmd, Send reply);
  QCoro::Task<void> disconnectRelayCmd(const DisconnectRelayCmd& cmd, Send reply);
  QCoro::Task<void> removeRelayCmd(const RemoveRelayCmd& cmd, Send reply);
  QCoro::Task<void> updateRelayCmd(const UpdateRelayCmd& cmd, Send reply);
  QCoro::Task<void> addRelayPoolCmd(const AddRelayPoolCmd& cmd, Send reply);
  QCoro::Task<void> updateRelayPoolCmd(const UpdateRelayPoolCmd& cmd, Send reply);
  QCoro::Task<void> removeRelayPoolCmd(const RemoveRelayPoolCmd& cmd, Send reply);

 private:
  // Disconnects the relay; when it was online, reports it offline (no reconnect) without
  // waiting, so the pools, the engine and the UI learn it.
  QCoro::Task<void> closeRelay(std::shared_ptr<RelayState> relay);
  // Whether a live pool other than `except` lists the relay in its record.
  bool listedByAnotherPool(int64_t relayDbid, int64_t exceptPoolDbid) const;

  MyVessa& store_;
  ConnState& conn_;
  ProcMsgAbstract* procMsg_;
  ConnectRelay connectRelay_;
  Clock& clock_;
  TaskScope scope_{"AppActionsBGRelays"};
};
