#pragma once
// Callbacks that outlive their owner. An object that hands `this` to work finishing later (an
// HTTP answer, a posted task, a timer) binds the callback to its guard; the callback then does
// nothing once the owner is destroyed or has renewed the guard (which drops every answer still on
// its way, as a new request chain does).
//
//   mHttp.Send(request, mLifetime.Bind([this](const HttpResponse& r) { OnAnswer(r); }));
//   mLifetime.Renew();  // answers of the earlier requests no longer reach us
//
// Not thread-safe: take, check and renew on one thread (the main loop).
#include <memory>
#include <utility>

namespace platform {

class LifetimeGuard {
public:
    // Whether the guard that issued it still stands as it was then.
    class Token {
    public:
        Token() = default;
        bool Alive() const noexcept { return !mFlag.expired(); }
        explicit operator bool() const noexcept { return Alive(); }

    private:
        friend class LifetimeGuard;
        explicit Token(std::weak_ptr<const char> flag) : mFlag(std::move(flag)) {}
        std::weak_ptr<const char> mFlag;
    };

    LifetimeGuard() = default;
    LifetimeGuard(const LifetimeGuard&) = delete;
    LifetimeGuard& operator=(const LifetimeGuard&) = delete;

    Token Watch() const { return Token(mFlag); }

    // `callback` made to run only while the guard stands as it does now; its result is dropped.
    template <class F>
    auto Bind(F callback) const {
        return [token = Watch(), callback = std::move(callback)](auto&&... args) mutable {
            if (token)
                callback(std::forward<decltype(args)>(args)...);
        };
    }

    // Every token and bound callback issued so far is dead; new ones are alive.
    void Renew() { mFlag = std::make_shared<const char>(0); }
    // Every token issued so far and from now on is dead (the owner is going away).
    void Close() { mFlag.reset(); }

private:
    std::shared_ptr<const char> mFlag = std::make_shared<const char>(0);
};

}  // namespace platform
