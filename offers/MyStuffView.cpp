/*
 * Fills the offers tab from a cached list and refreshes that list from the server. Enter draws
 * what is cached and then requests anew; a parsed answer replaces mOffersData, and
 * refreshOfferList rebuilds the rows from it. Setup fills a row and asks downloadImage for its
 * picture, which may come from the cache, join a running download or start one. Answers can arrive
 * after the view or a row is gone, so callbacks hold weak references and check them first.
 */
#include "offers/MyStuffView.h"

#include "platform/Debug.h"

namespace Lumaro::Offers {

MyStuffView::MyStuffView(UI::IElementSurface& surface, Collaborators c)
    : UI::ViewV2(UI::Type::MyStuff, surface), mC(std::move(c)) {}

MyStuffView::~MyStuffView() {
    *mAlive = false;
}

void MyStuffView::Enter() {
    UI::ViewV2::Enter();
    mC.view.SetNoOffersVisible(false);
    mC.chrome.SetDynamicText(mC.text.Text(HEADER_TEXT));
    mC.chrome.ToggleAvatarActive(true);
    mC.chrome.SelectTab(UI::Tab::MyStuff);
    if (OnMyStuffOpen)
        OnMyStuffOpen();
    if (mOffersData)
        refreshOfferList();
    RequestOffers();
}

void MyStuffView::Refresh() {
    // While the first list is loading, a further refresh is ignored. The flag is not raised when a
    // cached list is on show.
    if (!mSpinner)
        RequestOffers();
}

void MyStuffView::RequestOffers() {
    if (!mOffersData) {
        mSpinner = true;
        mC.view.SetSpinnerVisible(true);
    }
    if (!mC.requestOffers)
        return;
    // The weak pointer expires when the view's members are destroyed, so a late answer returns
    // before it touches this.
    std::weak_ptr<bool> alive = mAlive;
    mC.requestOffers([this, alive](const platform::HttpResponse* response, bool ok) {
        if (alive.expired())
            return;
        // Cleared before the error dialog opens, since its retry goes through Refresh, which does
        // nothing while the flag is set.
        mSpinner = false;
        mC.view.SetSpinnerVisible(false);
        if (!ok || !response) {
            platform::Debug::LogWarning("MyStuffView: error requesting offers: " +
                                        (response ? response->error : std::string()));
            ShowError();
            ShowNoOffers();
            return;
        }
        std::string error;
        auto parsed = ParseOffers(response->body, &error);
        // An answer that does not parse leaves the cached offers and the rows as they were.
        if (!parsed) {
            platform::Debug::LogException("MyStuffView: the offers answer does not parse: " + error);
            return;
        }
        mOffersData = std::move(parsed);
        refreshOfferList();
    });
}

void MyStuffView::ShowError() {
    mC.dialogs.DisplayDialog(
        "Error", mC.text.Text(ERROR_TEXT), [] {},
        [this, alive = std::weak_ptr<bool>(mAlive)] {
            if (!alive.expired())
                Refresh();
        },
        "Confirm", "Try again");
}

void MyStuffView::ShowNoOffers() {
    mC.view.SetNoOffersText(mC.text.Text(NO_OFFERS_TEXT));
    mC.view.SetNoOffersVisible(true);
}

void MyStuffView::refreshOfferList() {
    if (!mOffersData) {
        platform::Debug::LogWarning("MyStuffView.refreshOffersList: offers cache is null.");
        return;
    }
    // Rows are taken out of the view last to first, and before mRows is cleared, because the items
    // hold the pointers needed to remove them.
    for (auto it = mRows.rbegin(); it != mRows.rend(); ++it)
        mC.view.RemoveRow(*(*it)->row);
    mRows.clear();
    if (mOffersData->offers.empty()) {
        ShowNoOffers();
        return;
    }
    mC.view.SetNoOffersVisible(false);
    SortByRewardedAt(mOffersData->offers);
    for (const Offer& offer : mOffersData->offers) {
        auto item = std::make_shared<MyStuffScrollItem>();
        item->offer = offer;
        std::weak_ptr<MyStuffScrollItem> weak = item;
        // The tap handler holds the item weakly, so mRows alone keeps it alive. Locking it for the
        // call keeps the offer valid while OpenOffer uses it.
        item->row = &mC.view.AddRow([this, weak, alive = std::weak_ptr<bool>(mAlive)] {
            if (alive.expired())
                return;
            if (auto i = weak.lock())
                OpenOffer(i->offer);
        });
        mRows.push_back(item);
        Setup(item);
    }
}

void MyStuffView::Setup(const std::shared_ptr<MyStuffScrollItem>& item) {
    IRow& row = *item->row;
    const Offer& offer = item->offer;
    row.SetTitle(offer.title);
    row.SetStatusColor(StatusColor(offer.status));
    const ExpiryLine line = ExpiryText(offer.expires_at, mC.clock.UtcNow(), mC.text);
    row.SetStatusText(line.text, line.color);
    // Set before the download starts, because a cached picture calls back at once and the callback
    // compares its url with this field.
    item->mImageUrl = offer.image_sm_url;
    if (item->mImageUrl.empty())
        return;
    std::weak_ptr<MyStuffScrollItem> weak = item;
    downloadImage(item->mImageUrl, [weak](const std::string& url, UI::PictureBytes image) {
        auto i = weak.lock();
        // The row may have been removed or given another offer meanwhile.
        if (i && image && url == i->mImageUrl)
            i->row->SetPicture(image);
    });
}

// Three rows sharing one picture address cause one fetch: the first call starts it, the other two
// queue their callbacks, and all three run when it finishes. Later calls are answered from mImages
// immediately.
void MyStuffView::downloadImage(const std::string& url, ImageCallback callback) {
    if (auto it = mImages.find(url); it != mImages.end()) {
        platform::Debug::Log("MyStuffView: loading cached image for: " + url);
        callback(url, it->second);
        return;
    }
    if (auto it = mPendingImages.find(url); it != mPendingImages.end()) {
        platform::Debug::Log("MyStuffView: already downloading image for: " + url);
        it->second.push_back(std::move(callback));
        return;
    }
    platform::Debug::Log("MyStuffView: downloading image from: " + url);
    // The callback is queued before the fetch starts, so an immediate answer already finds it.
    mPendingImages[url].push_back(std::move(callback));
    auto finish = [this, url, alive = std::weak_ptr<bool>(mAlive)](UI::PictureBytes image,
                                                                   const std::string& error) {
        if (alive.expired())
            return;
        if (image)
            mImages[url] = image;
        else
            platform::Debug::LogWarning("MyStuffView: error downloading " + url + ", error: " + error);
        // The waiting list is taken out of the map before its callbacks run, so one that calls
        // downloadImage again cannot change the list being walked. After a failure the address is
        // no longer pending, and a later call fetches it again.
        auto node = mPendingImages.extract(url);
        if (node.empty())
            return;
        for (auto& cb : node.mapped())
            cb(url, image);
    };
    if (!mC.fetchPicture) {
        finish(nullptr, "no picture source");
        return;
    }
    mC.fetchPicture(url, std::move(finish));
}

void MyStuffView::OpenOffer(const Offer& offer) {
    const std::string id = std::to_string(offer.id);
    std::string base = mC.portalUrl ? mC.portalUrl() : std::string();
    // Trailing slashes go so the joined path has exactly one: base "portal/" and id 7 give
    // "portal/offers/7/redeem/2".
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    const std::string url = base + "/offers/" + id + "/redeem/2";
    if (mC.offerView)
        mC.offerView->Select(url);
    mC.analytics.LogEvent("mystuff_open", {{"offerId", id}});
}

}  // namespace Lumaro::Offers
