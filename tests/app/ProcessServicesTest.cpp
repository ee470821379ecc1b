#include "app/ApplicationServices.h"

#include "platform/FolderPhotoLibrary.h"
#include "platform/UserDefaults.h"
#include "platform/PhotoLibrary.h"
#include "support/ImageFixtures.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <ctime>

namespace tarnwell {
namespace {

// Nothing of the process's wiring has run in this program before this test.
TEST(ProcessServicesTest, TheProcessLibraryIsInPlaceBeforeAnyServiceAndReadsTheFilesDates) {
    test::TempHome home;
    test::makeImage(test::ImageKind::jpeg, home.pictures() / "dated.jpg", "2021:05:06 07:08:09");
    UserDefaults::shared().setValue(FolderPhotoLibrary::kAuthorizationKey, "authorized");

    const auto assets = PhotoLibrary::shared().fetchAllAssets();
    ASSERT_EQ(assets.size(), 1u);
    ASSERT_TRUE(assets[0].creationDate);
    std::tm tm{};
    ASSERT_TRUE(strptime("2021:05:06 07:08:09", "%Y:%m:%d %H:%M:%S", &tm));
    tm.tm_isdst = -1;
    EXPECT_EQ(std::chrono::system_clock::to_time_t(*assets[0].creationDate), std::mktime(&tm));

    // The whole process wiring builds on the services' shared instances.
    EXPECT_EQ(&SyncCoordinator::shared(), &ApplicationServices::shared().engine());
}

} // namespace
} // namespace tarnwell
