#pragma once
// A small multicast event. Subscribing returns a token; the subscription ends when the token is
// destroyed, so a destroyed subscriber is never called. Raising is re-entrant: handlers may
// subscribe or unsubscribe while the event is being raised.
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace Lumaro {

class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> cancel) : mCancel(std::move(cancel)) {}
    Subscription(Subscription&& o) noexcept : mCancel(std::exchange(o.mCancel, {})) {}
    Subscription& operator=(Subscription&& o) noexcept {
        if (this != &o) {
            Reset();
            mCancel = std::exchange(o.mCancel, {});
        }
        return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { Reset(); }
    void Reset() {
        if (mCancel)
            std::exchange(mCancel, {})();
    }

private:
    std::function<void()> mCancel;
};

template <typename... Args>
class Event {
public:
    using Handler = std::function<void(Args...)>;

    Event() : mSlots(std::make_shared<std::vector<std::shared_ptr<Slot>>>()) {}
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    [[nodiscard]] Subscription Subscribe(Handler handler) {
        auto slot = std::make_shared<Slot>(Slot{std::move(handler), true});
        mSlots->push_back(slot);
        std::weak_ptr<std::vector<std::shared_ptr<Slot>>> weakSlots = mSlots;
        std::weak_ptr<Slot> weakSlot = slot;
        return Subscription([weakSlots, weakSlot] {
            auto s = weakSlot.lock();
            if (s)
                s->alive = false;
            if (auto slots = weakSlots.lock()) {
                std::erase_if(*slots, [&](const std::shared_ptr<Slot>& x) { return x == s; });
            }
        });
    }

    void Raise(Args... args) const {
        auto snapshot = *mSlots;  // handlers may change the list
        for (auto& slot : snapshot) {
            if (slot->alive)
                slot->handler(args...);
        }
    }
    void operator()(Args... args) const { Raise(std::forward<Args>(args)...); }

    bool HasSubscribers() const { return !mSlots->empty(); }

private:
    struct Slot {
        Handler handler;
        bool alive;
    };
    std::shared_ptr<std::vector<std::shared_ptr<Slot>>> mSlots;
};

}  // namespace Lumaro
