#pragma once
// The MyStuff tab: the signed-in player's offers, newest reward first, each row with its status
// mark, expiry line and picture. Tapping a row opens the offer's page. The list and the pictures
// are kept for the whole run, so a second visit shows the old list at once.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "accounts/WebRequest.h"
#include "analytics/AnalyticsManager.h"
#include "offers/MyStuffOfferView.h"
#include "offers/OfferRecords.h"
#include "platform/Clock.h"
#include "ui/DialogController.h"
#include "ui/ImageDownloader.h"
#include "ui/ScreenChrome.h"
#include "ui/ViewV2.h"

namespace Lumaro::Offers {

class MyStuffView final : public UI::ViewV2 {
public:
    static constexpr const char* HEADER_TEXT = "Check your special offers below";
    static constexpr const char* NO_OFFERS_TEXT =
        "Lumaro members receive lots of great offers and prizes for playing. Go to a Lumaro location and "
        "start winning!";
    static constexpr const char* ERROR_TEXT =
        "We were unable to load your offers at the moment.\n\nPlease try again later.";

    // One row's drawn form.
    class IRow {
    public:
        virtual ~IRow() = default;
        virtual void SetTitle(const std::string& text) = 0;
        virtual void SetStatusColor(const Rgba& color) = 0;
        virtual void SetStatusText(const std::string& text, const Rgba& color) = 0;
        virtual void SetPicture(const UI::PictureBytes& picture) = 0;
    };
    class IView {
    public:
        virtual ~IView() = default;
        virtual void SetSpinnerVisible(bool visible) = 0;
        virtual void SetNoOffersVisible(bool visible) = 0;
        virtual void SetNoOffersText(const std::string& text) = 0;
        // A new row at the end of the list; `tapped` runs when the player taps it.
        virtual IRow& AddRow(std::function<void()> tapped) = 0;
        virtual void RemoveRow(IRow& row) = 0;
    };

    using OffersRequest = std::function<void(Client::Networking::WebRequestCallBack)>;
    // (url, done(picture or null, error text)), answered on the main thread.
    using PictureFetch = std::function<void(const std::string& url,
                                            std::function<void(UI::PictureBytes, const std::string&)>)>;
    using ImageCallback = std::function<void(const std::string& url, UI::PictureBytes image)>;

    struct Collaborators {
        IView& view;
        UI::IDialogController& dialogs;
        Client::IAnalyticsManager& analytics;
        const platform::IClock& clock;
        UI::TextSource text;
        OffersRequest requestOffers;
        PictureFetch fetchPicture;
        std::function<std::string()> portalUrl;
        MyStuffOfferView* offerView = nullptr;
        UI::ScreenChrome chrome;
    };

    MyStuffView(UI::IElementSurface& surface, Collaborators c);
    ~MyStuffView() override;

    void Enter() override;
    void Refresh();
    void OpenOffer(const Offer& offer);
    void downloadImage(const std::string& url, ImageCallback callback);

    // Runs when the tab is entered (the push part clears its marker).
    std::function<void()> OnMyStuffOpen;

    const std::optional<OffersData>& OffersCache() const { return mOffersData; }
    bool SpinnerShowing() const { return mSpinner; }
    size_t RowCount() const { return mRows.size(); }

private:
    struct MyStuffScrollItem {
        IRow* row = nullptr;
        Offer offer;
        std::string mImageUrl;
    };
    void RequestOffers();
    void ShowError();
    void refreshOfferList();
    void Setup(const std::shared_ptr<MyStuffScrollItem>& item);
    void ShowNoOffers();

    Collaborators mC;
    std::optional<OffersData> mOffersData;
    std::map<std::string, UI::PictureBytes> mImages;
    std::map<std::string, std::vector<ImageCallback>> mPendingImages;
    std::vector<std::shared_ptr<MyStuffScrollItem>> mRows;
    bool mSpinner = false;
    std::shared_ptr<bool> mAlive = std::make_shared<bool>(true);
};

}  // namespace Lumaro::Offers
