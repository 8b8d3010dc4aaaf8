#pragma once
// Long-lived app components. The composition root creates them in a fixed order, calls Start
// on each, steps Update(dt) every frame, forwards pause/resume, and calls OnDestroy in reverse
// order at shutdown.
#include <memory>
#include <string>
#include <typeindex>
#include <utility>
#include <vector>

#include "platform/FrameLoop.h"

namespace Lumaro {

class Component : public platform::IFrameListener {
public:
    virtual void Start() {}
    void Update(float) override {}
    virtual void OnPause(bool /*paused*/) {}
    virtual void OnDestroy() {}
    // Components that keep a single instance say so by hiding this with true; the registry then
    // never constructs a second one.
    static constexpr bool SINGLE_INSTANCE = false;
};

// The second initialisation step, run once after every component exists.
class IInitOnStart {
public:
    virtual ~IInitOnStart() = default;
    virtual void Init() = 0;
};

// Owns the components in creation order and drives their lifecycle.
class ComponentRegistry {
public:
    explicit ComponentRegistry(platform::FrameLoop& loop) : mLoop(loop) {}
    ~ComponentRegistry() { DestroyAll(); }

    // Creates a component and registers it with the frame loop. For a single-instance type that
    // exists already, nothing is constructed (a constructor that registers an instance or starts
    // work never runs twice) and the existing one is returned.
    template <typename T, typename... A>
    T& Create(A&&... args) {
        if constexpr (T::SINGLE_INSTANCE) {
            if (T* existing = Find<T>())
                return *existing;
        }
        auto created = std::make_unique<T>(std::forward<A>(args)...);
        T& ref = *created;
        mEntries.push_back(Entry{std::type_index(typeid(T)), std::move(created), false});
        mLoop.Add(&ref);
        if (mStarted)
            StartEntry(mEntries.back());
        return ref;
    }

    template <typename T>
    T* Find() const {
        for (auto& e : mEntries) {
            if (auto* p = dynamic_cast<T*>(e.component.get()))
                return p;
        }
        return nullptr;
    }

    // Starts every component not started yet, in creation order.
    void StartAll();
    // The second step: Init on every component that implements IInitOnStart, in creation order.
    void InitAll();
    void PauseAll(bool paused);
    // OnDestroy in reverse creation order, then the components are freed.
    void DestroyAll();
    size_t Count() const { return mEntries.size(); }

private:
    struct Entry {
        std::type_index type;
        std::unique_ptr<Component> component;
        bool started;
    };
    void StartEntry(Entry& e);
    platform::FrameLoop& mLoop;
    std::vector<Entry> mEntries;
    bool mStarted = false;
};

}  // namespace Lumaro
