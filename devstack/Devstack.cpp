#include "devstack/Devstack.h"

#include <array>
#include <chrono>

#include "platform/Crypto.h"
#include "platform/Debug.h"
#include "platform/linux/MhdHttpServer.h"

namespace Lumaro::DevStack {

namespace {

// Letters and digits that cannot be mistaken for each other on a screen.
std::string MakeJoinCode() {
    // There are 32 characters, and 256 is a multiple of 32, so the remainder below favours none of
    // them. A byte of 37, for example, gives index 5, the letter F.
    static constexpr std::string_view alphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::array<std::uint8_t, 6> bytes{};
    platform::RandomBytes(bytes);
    std::string code;
    for (std::uint8_t b : bytes)
        code += alphabet[b % alphabet.size()];
    return code;
}

// The size counts random bytes, not characters of the result: 24 bytes become 32 characters of
// Base64.
std::string RandomText(size_t bytes, bool urlSafe) {
    std::string random(bytes, '\0');
    platform::RandomBytes({reinterpret_cast<std::uint8_t*>(random.data()), random.size()});
    return urlSafe ? platform::Base64UrlEncode(random) : platform::Base64Encode(random);
}

}  // namespace

Devstack::Devstack(DevstackOptions options) : mOptions(std::move(options)) {}

Devstack::~Devstack() {
    // The server's handlers use this object's members through captured pointers, so the server has
    // to be stopped before the members are destroyed.
    Stop();
}

bool Devstack::Start(std::string* error) {
    // mServer is set only once the port is open, so it doubles as the mark of a running devstack;
    // a second Start then succeeds without doing anything.
    if (mServer)
        return true;
    std::string reason;
    // Every failure below returns through here, so whatever was started before it is stopped
    // again. The message is taken by value, and the caller's error may be null.
    auto fail = [&](std::string message) {
        Stop();
        if (error)
            *error = std::move(message);
        return false;
    };

    auto show = DemoShow::Load(mOptions.contentDir, &reason);
    if (!show)
        return fail(reason);
    mShow = std::make_unique<DemoShow>(std::move(*show));

    mJoinCode = mOptions.joinCode.empty() ? MakeJoinCode() : mOptions.joinCode;
    mRoomId = mOptions.roomId.empty() ? platform::NewGuid() : mOptions.roomId;
    // Made-up credentials are written back into mOptions, where the accessors and Local read them,
    // and so survive a Stop and a new Start. The join code and room id have their own members and
    // are made up afresh each time unless the options set them.
    if (mOptions.tokens.guestPassword.empty())
        mOptions.tokens.guestPassword = platform::NewGuid();
    // The shapes of real credentials: a Basic client credential and a short bearer token.
    if (mOptions.portalAuthorization.empty())
        mOptions.portalAuthorization = "Basic " + RandomText(128, false);
    if (mOptions.contentFilterAuthorization.empty())
        mOptions.contentFilterAuthorization = "Bearer " + RandomText(27, true);
    if (mOptions.assetStoreApiKey.empty())
        mOptions.assetStoreApiKey = RandomText(24, true);
    mPush = std::make_unique<PushGatewayStandIn>(mRecords, mOptions.push);
    if (!mPush->Start(&reason))
        return fail(reason);
    mAssetStore = std::make_unique<AssetStoreServers>(*mShow, mOptions.assetStoreApiKey);
    if (!mAssetStore->StartTcp(mOptions.assetStoreTcpPort, &reason))
        return fail(reason);
    mRoom = std::make_unique<Room>(mRoomId, mShow->roomName, mJoinCode, mShow->playlists.front());
    mTokens = std::make_unique<TokenService>(mOptions.tokens, mRecords);
    for (const UserAccount& user : mOptions.users)
        mTokens->AddUser(user);
    mLeaderboards = std::make_unique<LeaderboardStandIn>(mOptions.leaderboard, *mTokens, mRecords);

    // The bus reports a failed start by throwing from its constructor, unlike the services that
    // return false, so it is translated into the same failure path.
    try {
        mBus = std::make_unique<BusServer>(mOptions.busPort);
    } catch (const std::exception& e) {
        return fail(e.what());
    }

    if (mOptions.runShow) {
        // Changed on a copy. If the wrapped callback below were stored in mOptions, a second Start
        // would wrap it again and the results would be added twice.
        ShowRunnerOptions showOptions = mOptions.show;
        // Read from the running bus, because with port 0 the actual port is not known from the
        // options.
        showOptions.busAddress = mBus->Address();
        TokenService* tokens = mTokens.get();
        // Gives the runner the caller's subject for a credential the token service accepts, and
        // nothing for any other outcome.
        showOptions.verifyPlayer = [tokens](const std::string& credential) -> std::optional<std::string> {
            const auto caller = tokens->Authenticate(credential);
            if (caller.result != TokenService::AuthResult::Ok)
                return std::nullopt;
            return caller.sub;
        };
        LeaderboardStandIn* leaderboards = mLeaderboards.get();
        auto resultsTo = showOptions.onShowEnded;
        // The leaderboard gets the results first, so the caller's own callback can already find
        // them there.
        showOptions.onShowEnded = [leaderboards, resultsTo](const std::vector<ShowResult>& results) {
            leaderboards->AddShowResults(results);
            if (resultsTo)
                resultsTo(results);
        };
        mRunner = std::make_unique<ShowRunner>(std::move(showOptions), *mRoom);
    }

    // The addresses are passed as functions because the HTTP port is not bound yet; a handler asks
    // for them when it needs them.
    mServiceContext = std::make_unique<ServiceContext>(
        ServiceContext{*mTokens, mRecords, *mRoom, *mShow, [this] { return BaseUrl(); },
                       [this] { return BusAddress(); }, mOptions.chatServer, mOptions.chatPort});
    // The route handler refers to this context, so it lives in a member and not on the stack.
    // Without a show the runner's pointer is null, which the control routes answer with 404.
    mControlContext = std::make_unique<ControlContext>(
        ControlContext{mFaults, mRecords, *mBus, mRunner.get(), *mShow, [this] { return Status(); }});
    // Begins with an empty router, so that starting again after a Stop does not add the routes a
    // second time.
    mRouter = platform::HttpRouter();
    AddServiceRoutes(mRouter, *mServiceContext);
    AddControlRoutes(mRouter, *mControlContext);
    mCollector.AddRoutes(mRouter);
    mAssetStore->AddRoutes(mRouter);
    mPush->AddRoutes(mRouter);
    mRouter.Add(Routes::Leaderboard, [this](const platform::HttpServerRequest& r) {
        return mLeaderboards->Handle(r, platform::HttpRouter::Below(r.path, Routes::Leaderboard));
    });
    mContentFilter = std::make_unique<ContentFilterStandIn>(mOptions.contentFilterAuthorization, mRecords);
    mContentFilter->SetWords(mOptions.contentFilterWords);
    if (!mOptions.contentFilterWordList.empty() &&
        !mContentFilter->LoadWordList(mOptions.contentFilterWordList, &reason))
        return fail(reason);
    mRouter.Add(Routes::ContentFilter, [this](const platform::HttpServerRequest& r) {
        return mContentFilter->Handle(r, platform::HttpRouter::Below(r.path, Routes::ContentFilter));
    });
    if (mOptions.extraRoutes)
        mOptions.extraRoutes(mRouter, *this);
    mRouter.SetFallback([](const platform::HttpServerRequest&) {
        return platform::HttpServerResponse::Json(404, R"({"type":"error","message":"Not found"})");
    });

    // Kept local until it has started: if the port cannot be opened, mServer stays null and a
    // later Start is not mistaken for a repeated one.
    auto server = std::make_unique<platform::linux_impl::MhdHttpServer>();
    platform::HttpServerOptions serverOptions;
    serverOptions.port = mOptions.httpPort;
    serverOptions.threads = mOptions.httpThreads;
    serverOptions.threadPerConnection = mOptions.httpThreadPerConnection;
    if (!server->Start(
            serverOptions, [this](const platform::HttpServerRequest& r) { return Handle(r); }, &reason)) {
        return fail("HTTP services: " + reason);
    }
    {
        // A handler thread may already be asking for the base URL, since the port answers from the
        // moment the server starts. The port comes from the server because the option may be 0.
        std::lock_guard guard(mBaseLock);
        mBaseUrl = "http://127.0.0.1:" + std::to_string(server->Port());
    }
    mServer = std::move(server);
    if (mRunner) {
        mRunner->Start();
        // Started means a show can be played: the bus forwards a player's messages only to the
        // room peers already on it, so a player joining at once would lose its first message (its
        // player information) to a runner still connecting.
        if (!mRunner->WaitFor([](const nlohmann::ordered_json& s) { return s.value("connected", false); },
                              std::chrono::seconds(10)))
            platform::Debug::LogWarning("Devstack: the show runner is not on the bus yet");
    }
    return true;
}

// Can be called repeatedly and before Start, as each pointer is checked. Faults are interrupted
// first because a handler may still be sleeping in a delay when the server is told to stop.
void Devstack::Stop() {
    mFaults.Interrupt();
    if (mServer)
        mServer->Stop();
    if (mRunner)
        mRunner->Stop();
    if (mBus)
        mBus->Stop();
    if (mAssetStore)
        mAssetStore->StopTcp();
    if (mPush)
        mPush->Stop();
    // The server goes before the runner, because the control context still holds the runner's
    // plain pointer and a request could follow it. With mServer empty, HttpPort returns 0 and
    // Start works again.
    mServer.reset();
    mRunner.reset();
}

platform::HttpServerResponse Devstack::Handle(const platform::HttpServerRequest& request) {
    try {
        // Control requests skip the faults; otherwise a fault that matches every path would also
        // block the request that removes it.
        if (!Faults::PathMatches(Routes::Control, request.path)) {
            if (auto fault = mFaults.Take(request.method, request.target)) {
                // The delay applies to both kinds of fault. With a status of 0 the request then
                // goes on to its real route, so a delay of 2 seconds gives the normal answer 2
                // seconds later; any other status replaces the answer and the route is not
                // reached.
                mFaults.Delay(fault->delaySeconds);
                if (fault->status != 0)
                    return platform::HttpServerResponse::Text(fault->status, fault->body, fault->contentType);
            }
        }
        // An exception from a route ends here as a 500 and does not reach the server's thread. Its
        // text goes to the log, while the client gets a fixed message.
        return mRouter.Handle(request);
    } catch (const std::exception& e) {
        platform::Debug::LogError(std::string("Devstack: request failed: ") + e.what());
        return platform::HttpServerResponse::Json(500, R"({"type":"error","message":"Internal error"})");
    }
}

std::string Devstack::BaseUrl() const {
    // Returns a copy made under the lock, so the caller's string is unaffected by a later Start.
    std::lock_guard guard(mBaseLock);
    return mBaseUrl;
}
uint16_t Devstack::HttpPort() const {
    return mServer ? mServer->Port() : 0;
}
uint16_t Devstack::BusPort() const {
    return mBus ? mBus->Port() : 0;
}
std::string Devstack::BusAddress() const {
    return mBus ? mBus->Address() : std::string();
}

// Needs the token service that Start creates. The device id becomes the token's subject, and the
// lifetime is the one set for guests.
std::string Devstack::GuestAuthorization(const std::string& deviceId) {
    return "Bearer " + mTokens->IssueAccessToken(deviceId, "public", mOptions.tokens.guestTokenLifetime);
}

// Call it after Start: before that, credentials left empty in the options have not been made up
// and the base URL is not known.
LocalSettings Devstack::Local() const {
    LocalSettings local;
    local.baseUrl = BaseUrl();
    local.guestPassword = mOptions.tokens.guestPassword;
    local.portalAuthorization = mOptions.portalAuthorization;
    local.contentFilterAuthorization = mOptions.contentFilterAuthorization;
    local.pushGatewayUrl = mPush ? mPush->BaseUrl() : std::string();
    return local;
}

// Also serves the bare control path. Services not made yet are reported as port 0 or an empty
// address, so it can be called before Start.
nlohmann::ordered_json Devstack::Status() const {
    return {{"baseUrl", BaseUrl()},
            {"httpPort", HttpPort()},
            {"busAddress", BusAddress()},
            {"assetStoreTcpPort", mAssetStore ? mAssetStore->TcpPort() : 0},
            {"pushGatewayUrl", mPush ? mPush->BaseUrl() : std::string()},
            {"roomId", mRoomId},
            {"joinCode", mJoinCode},
            {"joinLink", JoinLink()},
            {"routes",
             {{"auth", Routes::Auth},
              {"dispatch", Routes::Dispatch},
              {"roomService", Routes::RoomService},
              {"assetManager", Routes::AssetManager},
              {"packageService", Routes::PackageService},
              {"storage", Routes::Storage},
              {"leaderboard", Routes::Leaderboard},
              {"notify", Routes::Notify},
              {"pushControl", Routes::PushControl},
              {"control", Routes::Control}}}};
}

}  // namespace Lumaro::DevStack
