// What the coordinate-system picker's loader brings to the user-interface
// thread while it reads the coordinate-system database and filters its
// entries on a worker: a refresh of the dialog's list (after the lists
// were emptied for a new database, at the start of each filtering pass,
// every 200 ms during a pass and at its end) and the error box of a
// database file that cannot be opened.
//
// The loader names its dialog through a link, which it shares with the
// dialog: the dialog sets the link's closing flag when it starts closing
// and takes itself out of the link before it goes, so that a callback
// still queued never reaches a dialog that is closing or gone. The
// callbacks run on the user-interface thread in the order the loader
// posted them.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/core/base/object_model.h"

#include <atomic>

namespace vm {

// The dialog as its loader's callbacks see it.
class CoordinateSystemListDialog {
public:
    // Shows the loader's current entries in the dialog's list.
    virtual HRESULT refreshCoordinateSystemList() = 0;

protected:
    ~CoordinateSystemListDialog() = default;
};

class CoordinateSystemDialogLink final : public ComObject<CoordinateSystemDialogLink, IUnknown> {
public:
    explicit CoordinateSystemDialogLink(CoordinateSystemListDialog* dialog) : dialog_(dialog) {}

    // User-interface thread only: the dialog named, or null once it left.
    CoordinateSystemListDialog* dialog() const { return dialog_; }
    void detachDialog() { dialog_ = nullptr; }
    bool closing() const { return closing_.load(); }
    // Any thread.
    void setClosing() { closing_.store(true); }

private:
    friend class ComObject<CoordinateSystemDialogLink, IUnknown>;
    ~CoordinateSystemDialogLink() override = default;

    CoordinateSystemListDialog* dialog_;
    std::atomic<bool> closing_{false};
};

// The dialog refreshes its list when the link names one that is not
// closing; nothing happens otherwise. Answers 0.
HRESULT refreshCoordinateSystemList(CoordinateSystemDialogLink* link);
// The error box of a database file that cannot be opened (a single Close
// button). Answers 0.
HRESULT reportDatabaseOpenError(const AppServices& services, CoordinateSystemDialogLink* link);

// Post the callbacks to the main queue, holding the link until they ran.
// E_UNEXPECTED without the queues.
HRESULT postCoordinateSystemListRefresh(const AppServices& services, CoordinateSystemDialogLink* link);
HRESULT postDatabaseOpenError(const AppServices& services, CoordinateSystemDialogLink* link);

} // namespace vm
