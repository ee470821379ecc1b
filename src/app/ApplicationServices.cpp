/*
 * Builds the sync engine, its port adapters, the batch coordinator and the library observer on
 * services supplied by the caller. Members are constructed in the order the class declares them,
 * so each one may use only those declared before it.
 */
#include "app/ApplicationServices.h"

namespace tarnwell {

// One runState_ goes to both batches_ and engine_. The observer's callback captures this, which
// relies on the object never being copied.
ApplicationServices::ApplicationServices(Services s)
    : uploadTask_(s.db, s.http, s.tokens, s.tracker, s.endpoints),
      batches_(GoogleBatchCoordinator::Collaborators{
          .db = s.db,
          .http = s.http,
          .tokens = s.tokens,
          .albums = s.googleAlbums,
          .runState = runState_,
          .mainThread = s.mainThread,
          .notifications = s.notifications,
          .clock = s.clock,
          .endpoints = s.endpoints,
      }),
      stagingPort_(s.staging),
      captureDatePort_(s.metadata),
      uploadPort_(uploadTask_),
      batchPort_(batches_),
      deletionPort_(s.deletion),
      engine_(SyncPorts{stagingPort_, captureDatePort_, uploadPort_, batchPort_, deletionPort_}, s.db, s.tracker,
              s.defaults, s.mainThread, s.clock, runState_),
      observer_(PhotoLibraryObserver::Collaborators{
          .db = s.db,
          .staging = s.staging,
          .library = s.library,
          .albums = s.albums,
          .defaults = s.defaults,
          .mainThread = s.mainThread,
          .startSyncWithoutDeletion = [this] { engine_.start(false); },
      }) {}

} // namespace tarnwell
