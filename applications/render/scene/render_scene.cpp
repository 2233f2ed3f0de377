/*
 * Keeps the retained scene and carries its node changes to observers. Nodes are queued through
 * postNodeChange; dispatchSceneChanges first walks the existing tree for newly registered
 * observers, then hands each queued node with its flags to the observers whose mask matches. The
 * lists hold raw pointers with references counted by hand, one for each entry, and one mutex
 * guards them. The root is attached to the scene in init, and shutdown resets it so that the two
 * do not keep each other alive.
 */
#include "applications/core/base/out_of_memory.h"
#include "applications/render/scene/group_node.h"
#include "applications/render/scene/scene_interfaces.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace vm {

namespace {

// Lists grow by doubling, from at least four entries.
template <class T>
void roomForOne(std::vector<T>& list)
{
    // Reserving up front means the push_back that follows cannot run out of memory. From an empty
    // list the requests go 4, 8, 16.
    if (list.size() == list.capacity())
        list.reserve(list.capacity() < 4 ? 4 : list.capacity() * 2);
}

// The one retained scene: the root, the nodes changed since the last
// delivery and the observers they are delivered to. Posting and
// registration wait for a delivery running on another thread; the
// delivering thread's own calls (from an observer) fail with E_FAIL.
class RenderScene final : public ComObject<RenderScene, IRenderScene> {
public:
    ~RenderScene() override { releaseLists(); }

    HRESULT init()
    {
        counter_.store(0, std::memory_order_relaxed);
        dispatching_ = false;
        VM_RETURN_IF_FAILED(createGroupNode(root_.put(), u"root"));
        Holder<ISceneNode> root;
        VM_RETURN_IF_FAILED(root_.queryTo(root));
        // The root is marked added and posts itself: the first delivery
        // reports it.
        const HRESULT hr = root->attach(this);
        if (FAILED(hr)) {
            (void)root->reset(); // the root must not keep this scene alive
            root_ = nullptr;
        }
        return hr;
    }

    HRESULT getRoot(ISceneGroup** out) override
    {
        if (!out)
            return E_POINTER;
        if (!root_)
            return E_FAIL;
        return root_.copyTo(out);
    }

    HRESULT getNodeByPath(const char16_t* path, ISceneGroup** out) override
    {
        if (!out)
            return E_POINTER;
        if (!root_)
            return E_FAIL;
        if (!path)
            return root_.copyTo(out);
        Holder<ISceneNode> node;
        VM_RETURN_IF_FAILED(root_->findByPath(path, node.put()));
        // A path to a node that is not a group fails here, with the query's own answer.
        return node->QueryInterface(ISceneGroup::IID_, reinterpret_cast<void**>(out));
    }

    HRESULT findNodeByPath(const char16_t* path, ISceneNode** out) override
    {
        if (!out)
            return E_POINTER;
        if (!root_)
            return E_FAIL;
        if (!path)
            return root_->QueryInterface(ISceneNode::IID_, reinterpret_cast<void**>(out));
        return root_->findByPath(path, out);
    }

    HRESULT postNodeChange(ISceneNode* node) override
    {
        if (!node)
            return E_INVALIDARG;
        std::lock_guard lock(mutex_);
        // Only the delivering thread can get here with the flag set: the mutex is recursive and
        // lets it in again, while other threads wait above until the delivery is over.
        if (dispatching_)
            return E_FAIL;
        return answerOutOfMemory([&]() -> HRESULT {
            // Queued before the reference is taken, so a failed push_back leaves none behind. A
            // node posted twice is queued twice, with a reference for each.
            changed_.push_back(node);
            node->AddRef();
            return S_OK;
        });
    }

    HRESULT addObserver(IChangeListener* observer, std::uint32_t mask) override
    {
        if (!observer)
            return E_INVALIDARG;
        std::lock_guard lock(mutex_);
        if (dispatching_)
            return E_FAIL;
        // An observer that asks for added nodes must also hear of those that already exist; the
        // next dispatch walks the tree for it.
        const bool walks = (mask & NodeChangeFlags::ChangeAdded) != 0;
        return answerOutOfMemory([&]() -> HRESULT {
            // Room first, so the two lists never disagree after a failure.
            roomForOne(observers_);
            if (walks)
                roomForOne(pendingWalks_);
            observers_.push_back({mask, observer});
            observer->AddRef();
            if (walks) {
                pendingWalks_.push_back(observer);
                observer->AddRef();
            }
            return S_OK;
        });
    }

    HRESULT removeObserver(IChangeListener* observer) override
    {
        if (!observer)
            return E_INVALIDARG;
        std::lock_guard lock(mutex_);
        if (dispatching_)
            return E_FAIL;
        bool found = false;
        // One call takes out one registration. The last entry fills the gap, so the order in which
        // observers are told can change.
        for (std::size_t i = 0; i < observers_.size(); ++i) {
            if (observers_[i].observer != observer)
                continue;
            observers_[i] = observers_.back();
            observers_.pop_back();
            observer->Release();
            found = true;
            break;
        }
        for (std::size_t i = 0; i < pendingWalks_.size(); ++i) {
            if (pendingWalks_[i] != observer)
                continue;
            pendingWalks_[i] = pendingWalks_.back();
            pendingWalks_.pop_back();
            observer->Release();
            break;
        }
        return found ? S_OK : S_FALSE;
    }

    HRESULT hitTest(PickRecord* record) override
    {
        if (!root_)
            return E_FAIL;
        Holder<ISceneNode> root;
        VM_RETURN_IF_FAILED(root_.queryTo(root));
        return root->hitTest(record);
    }

    HRESULT dispatchSceneChanges() override
    {
        std::lock_guard lock(mutex_);
        if (dispatching_)
            return E_FAIL;
        dispatching_ = true;

        std::vector<IChangeListener*> walks;
        // The walks come before the changed list because walk skips nodes still flagged as added.
        // Those flags are acknowledged only in the loop below, which reports these nodes itself.
        walks.swap(pendingWalks_);
        for (IChangeListener* observer : walks) {
            if (root_)
                (void)walk(root_.get(), observer);
            observer->Release();
        }

        std::vector<ISceneNode*> changed;
        changed.swap(changed_);
        const std::size_t observerCount = observers_.size();
        for (ISceneNode* node : changed) {
            // Read before the acknowledgement, so that the observers get the flags as they were.
            const std::uint32_t flags = node->getFlags();
            (void)node->acknowledgeChanges();
            // The second bound matters when an observer calls shutdown, which passes the recursive
            // mutex and empties observers_ in the middle of this loop.
            for (std::size_t i = 0; i < observerCount && i < observers_.size(); ++i)
                if (observers_[i].mask & flags)
                    (void)observers_[i].observer->onChange(node, flags);
            node->Release();
        }

        // Counts deliveries, not changes: a dispatch with nothing queued moves it too.
        counter_.fetch_add(1, std::memory_order_relaxed);
        dispatching_ = false;
        return S_OK;
    }

    HRESULT shutdown() override
    {
        // Moved out first, so lookups and hit tests made during the reset find no root and answer
        // E_FAIL. Changes posted meanwhile are dropped by releaseLists. A second shutdown finds
        // nothing to reset and still answers S_OK.
        Holder<ISceneGroup> root = std::move(root_);
        if (root) {
            Holder<ISceneNode> node;
            if (SUCCEEDED(root.queryTo(node)))
                (void)node->reset();
        }
        root = nullptr;
        std::lock_guard lock(mutex_);
        releaseLists();
        return S_OK;
    }

    // Readable without the mutex; the relaxed order promises nothing about other data.
    std::uint32_t getChangeCounter() override { return counter_.load(std::memory_order_relaxed); }

private:
    struct ObserverEntry {
        std::uint32_t mask;
        IChangeListener* observer;
    };

    // Tells `observer` about every node below `group` that is not itself
    // queued as added (those come with their subtrees through the changed
    // list). An observer failing on one node does not keep the others from
    // it: the renderer answers E_UNEXPECTED for a group, whose children it
    // still has to hear of. The first failure is the walk's result.
    static HRESULT walk(ISceneGroup* group, IChangeListener* observer)
    {
        HRESULT result = S_OK;
        const std::uint32_t count = group->getChildCount();
        for (std::uint32_t i = 0; i < count; ++i) {
            Holder<ISceneNode> child;
            // A child that cannot be fetched ends the walk at once, unlike an observer's failure.
            VM_RETURN_IF_FAILED(group->getChild(i, child.put()));
            if (child->getFlags() & NodeChangeFlags::ChangeAdded)
                continue;
            // A group is reported before its children.
            HRESULT told = observer->onChange(child.get(), NodeChangeFlags::ChangeAdded);
            Holder<ISceneGroup> sub;
            if (SUCCEEDED(child.queryTo(sub))) {
                const HRESULT below = walk(sub.get(), observer);
                if (SUCCEEDED(told))
                    told = below;
            }
            if (SUCCEEDED(result))
                result = told;
        }
        return result;
    }

    void releaseLists()
    {
        // Emptied by swapping before anything is released, so a Release that calls back into the
        // scene finds empty lists.
        std::vector<ISceneNode*> changed;
        changed.swap(changed_);
        std::vector<ObserverEntry> observers;
        observers.swap(observers_);
        std::vector<IChangeListener*> walks;
        walks.swap(pendingWalks_);
        for (ISceneNode* node : changed)
            node->Release();
        for (IChangeListener* observer : walks)
            observer->Release();
        for (ObserverEntry& entry : observers)
            entry.observer->Release();
    }

    std::recursive_mutex mutex_;
    Holder<ISceneGroup> root_;
    std::vector<ISceneNode*> changed_;
    std::vector<ObserverEntry> observers_;
    std::vector<IChangeListener*> pendingWalks_;
    std::atomic<std::uint32_t> counter_{0};
    bool dispatching_ = false;
};

} // namespace

HRESULT createRenderScene(IRenderScene** out) { return createObject<IRenderScene, RenderScene>(out); }

} // namespace vm
