// Reads arbitrary text as each JSON record the app takes from the services: the dispatcher, room
// and bus answers, the asset manifests, the room's bus commands' playlist record, and the logged
// copies of texts that may carry a credential. The first byte picks the reader.
#include <cstddef>
#include <cstdint>

#include "assets/AssetManifestData.h"
#include "assets/CommonMobileObjects.h"
#include "assets/WebAssetInfo.h"
#include "platform/Json.h"
#include "session/JsonText.h"
#include "session/RoomRecords.h"

using namespace Lumaro::Client;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string error;
    switch (data[0] % 7) {
        case 0:
            Networking::ParseDispatchAnswer(text, &error);
            break;
        case 1:
            Networking::ParseRoomAnswer(text, &error);
            break;
        case 2:
            Networking::ParseBusAnswer(text);
            break;
        case 3:
            platform::Json::Parse<Data::AssetManifestData>(text, &error);
            break;
        case 4:
            platform::Json::Parse<Networking::RoomData>(text, &error);
            break;
        case 5:
            platform::Json::Parse<std::vector<Networking::WebAssetInfo>>(text, &error);
            break;
        case 6:
            Networking::WithoutJwt(text);
            break;
    }
    return 0;
}
