// The device-view bonds and the two lists kept by the interface bases. The
// devices here have no handle, so no controller is involved.
#include <gtest/gtest.h>

#include "model_test_support.h"
#include "zel_devlist.h"

namespace {

std::vector<int> ListedIds(const ZelCtrlsetCollection &collection)
{
    std::vector<int> ids;
    ZelCtrlsetCollection::Cursor cursor = collection.IterateCtrlsets();
    while (ZelCtrlsetInterface *view = cursor.Next())
        ids.push_back(view->GetId());
    return ids;
}

class Interfaces : public ::testing::Test {
protected:
    ZelDevList devices;
    RecordingCollection views{&devices};
};

TEST_F(Interfaces, DestroyingTheDeviceLetsGoOfTheViewWithoutRetitling)
{
    RecordingView *view = new RecordingView(&views, 0x10);
    ZelDevice *device = new ZelDevice(0x10, nullptr);
    Attach(device, view);

    delete device;
    EXPECT_EQ(view->Device(), nullptr);
    EXPECT_TRUE(view->calls.empty());
    EXPECT_EQ(ListedIds(views), std::vector<int>{0x10});
}

TEST_F(Interfaces, DestroyingTheViewLetsGoOfTheDeviceAndLeavesTheList)
{
    ZelDevice *device = new ZelDevice(0x10, nullptr);
    devices.AppendDevice(device);
    RecordingView *view = new RecordingView(&views, 0x10);
    Attach(device, view);
    ASSERT_TRUE(device->HasCtrlset());

    delete view;
    EXPECT_FALSE(device->HasCtrlset());
    EXPECT_TRUE(ListedIds(views).empty());
    devices.Tick(); // must not reach the destroyed view
}

// A device that lost its controller still points at its view, which no
// longer points back; the view's going must clear that pointer as well,
// whether the view goes alone or with its whole collection.
TEST(InterfacesLostDevice, GoingViewLetsGoOfADeviceThatStillPointsAtIt)
{
    for (bool wholeCollection : {false, true}) {
        SCOPED_TRACE(wholeCollection);
        ZelDevList devices;
        RecordingCollection *views = new RecordingCollection(&devices);
        devices.SetCtrlsetCollection(views);
        ZelDevice *device = new ZelDevice(0x10, nullptr);
        devices.AppendDevice(device);
        RecordingView *view = new RecordingView(views, 0x10);
        Attach(device, view);
        view->ClearDevice(); // as Poll leaves them after a failed state read

        if (wholeCollection)
            delete views;
        else
            delete view;
        EXPECT_FALSE(device->HasCtrlset());
        devices.DeleteAllDevices(); // must not reach the dead view
        if (!wholeCollection)
            delete views;
    }
}

TEST_F(Interfaces, ViewsLeaveTheListFromAnyPlaceAndLaterOnesAreAppendedAtTheEnd)
{
    RecordingView *a = new RecordingView(&views, 1);
    RecordingView *b = new RecordingView(&views, 2);
    RecordingView *c = new RecordingView(&views, 3);

    delete b; // middle
    EXPECT_EQ(ListedIds(views), (std::vector<int>{1, 3}));
    delete c; // last: the one before becomes the last node
    EXPECT_EQ(ListedIds(views), (std::vector<int>{1}));
    new RecordingView(&views, 4);
    EXPECT_EQ(ListedIds(views), (std::vector<int>{1, 4}));
    delete a; // first
    EXPECT_EQ(ListedIds(views), (std::vector<int>{4}));
    EXPECT_FALSE(views.RemoveCtrlset(a)); // no longer listed
    new RecordingView(&views, 5);
    EXPECT_EQ(ListedIds(views), (std::vector<int>{4, 5}));
}

TEST_F(Interfaces, RemovingTheOnlyViewEmptiesTheList)
{
    delete new RecordingView(&views, 7);
    EXPECT_TRUE(ListedIds(views).empty());
    new RecordingView(&views, 8);
    EXPECT_EQ(ListedIds(views), std::vector<int>{8});
}

TEST_F(Interfaces, RebuildControlsReachesTheFirstViewOfTheIdOnly)
{
    RecordingView *a = new RecordingView(&views, 1);
    RecordingView *b1 = new RecordingView(&views, 2);
    RecordingView *b2 = new RecordingView(&views, 2);

    EXPECT_TRUE(views.RebuildControls(2));
    EXPECT_EQ(b1->Take(), std::vector<std::string>{"build"});
    EXPECT_TRUE(b2->calls.empty());
    EXPECT_TRUE(a->calls.empty());

    EXPECT_FALSE(views.RebuildControls(9));
    EXPECT_TRUE(a->calls.empty() && b1->calls.empty() && b2->calls.empty());
    EXPECT_EQ(views.GetDeviceCollection(), &devices);
}

TEST_F(Interfaces, FindDeviceGivesTheDeviceNearerTheFront)
{
    ZelDevice *first = new ZelDevice(0x20, nullptr);
    ZelDevice *other = new ZelDevice(0x21, nullptr);
    ZelDevice *second = new ZelDevice(0x20, nullptr);
    devices.AppendDevice(first);
    devices.AppendDevice(other);
    devices.AppendDevice(second);

    EXPECT_EQ(DeviceIds(devices), (std::vector<int>{0x20, 0x21, 0x20}));
    EXPECT_EQ(devices.FindDevice(0x20), first);
    EXPECT_EQ(devices.FindDevice(0x21), other);
    EXPECT_EQ(devices.FindDevice(0x22), nullptr);

    devices.DeleteAllDevices();
    EXPECT_TRUE(DeviceIds(devices).empty());
    EXPECT_EQ(devices.FindDevice(0x20), nullptr);
    devices.AppendDevice(new ZelDevice(0x23, nullptr)); // the list is usable again
    EXPECT_EQ(DeviceIds(devices), std::vector<int>{0x23});
}

// Every way the four objects can go, in each order, with the bonds in place.
// AddressSanitizer catches a side that still reaches the other after it died.
TEST(InterfacesTeardown, EveryOrderOfDestroyingListsViewsAndDevices)
{
    enum Step { DeleteView, DeleteDevices, DeleteViews, DeleteDeviceList };
    const std::vector<std::vector<Step>> orders = {
        {DeleteView, DeleteDevices, DeleteViews, DeleteDeviceList},
        {DeleteView, DeleteViews, DeleteDevices, DeleteDeviceList},
        {DeleteDevices, DeleteView, DeleteViews, DeleteDeviceList},
        {DeleteDevices, DeleteViews, DeleteView, DeleteDeviceList},
        {DeleteViews, DeleteDevices, DeleteDeviceList},
        {DeleteViews, DeleteDeviceList},
        {DeleteDeviceList, DeleteView, DeleteViews},
        {DeleteDeviceList, DeleteViews},
    };
    for (size_t n = 0; n < orders.size(); ++n) {
        SCOPED_TRACE(n);
        ZelDevList *devices = new ZelDevList;
        RecordingCollection *views = new RecordingCollection(devices);
        devices->SetCtrlsetCollection(views);
        RecordingView *lone = new RecordingView(views, 1);
        RecordingView *kept = new RecordingView(views, 2);
        ZelDevice *d1 = new ZelDevice(1, nullptr);
        ZelDevice *d2 = new ZelDevice(2, nullptr);
        devices->AppendDevice(d1);
        devices->AppendDevice(d2);
        Attach(d1, lone);
        Attach(d2, kept);

        for (Step step : orders[n]) {
            switch (step) {
            case DeleteView:
                delete lone;
                lone = nullptr;
                EXPECT_FALSE(d1 && d1->HasCtrlset());
                break;
            case DeleteDevices:
                devices->DeleteAllDevices();
                d1 = d2 = nullptr;
                if (kept) {
                    EXPECT_EQ(kept->Device(), nullptr);
                }
                break;
            case DeleteViews:
                delete views;
                views = nullptr;
                lone = kept = nullptr;
                EXPECT_FALSE(d2 && d2->HasCtrlset());
                if (devices) {
                    EXPECT_EQ(devices->GetCtrlsetCollection(), nullptr);
                }
                break;
            case DeleteDeviceList:
                delete devices;
                devices = nullptr;
                d1 = d2 = nullptr;
                if (kept) {
                    EXPECT_EQ(kept->Device(), nullptr);
                }
                if (views) {
                    EXPECT_EQ(views->GetDeviceCollection(), nullptr);
                }
                break;
            }
            if (!devices)
                continue;
            // The handle-less devices count as lost; keep the countdown away
            // from a rescan here.
            rescanCountdown = ZEL_RESCAN_TICKS;
            devices->Tick();
            if (!views) {
                // A rescan (from a tick here) after the view collection has
                // gone attaches nothing and reaches no dead collection.
                rescanCountdown = 1;
                devices->Tick();
                d1 = d2 = nullptr;
                devices->Rescan(true);
            }
        }
        delete views;
        delete devices;
    }
}

// A device without an open controller refuses every operation and sends
// nothing.
TEST_F(Interfaces, DeviceWithoutHandleRefusesEverything)
{
    RecordingView *view = new RecordingView(&views, 0x30);
    ZelDevice device(0x30, nullptr);
    Attach(&device, view);
    uint32_t hw = 1, user = 2, regs[8] = {3};

    EXPECT_FALSE(device.IsConnected());
    device.Poll();
    EXPECT_FALSE(device.SetOutput(0, true));
    EXPECT_EQ(device.LastFailure(), "the controller is not connected");
    EXPECT_EQ(device.ReadCounters(), -1);
    EXPECT_FALSE(device.ReadConfig(&hw, &user, regs));
    EXPECT_EQ(hw, 1u);
    EXPECT_EQ(user, 2u);
    EXPECT_EQ(regs[0], 3u);
    EXPECT_FALSE(device.SetUserConfig(1));
    EXPECT_FALSE(device.SetHardwareConfig(1));
    EXPECT_FALSE(device.SetReactionRegister(0, 1));
    EXPECT_FALSE(device.SaveToEeprom());
    EXPECT_FALSE(device.RestoreFromEeprom());
    EXPECT_FALSE(device.RestoreFactoryDefaults());
    EXPECT_FALSE(device.SetId(0x31));
    EXPECT_EQ(device.GetId(), 0x30);
    EXPECT_TRUE(device.HasCtrlset());
    EXPECT_EQ(view->Device(), &device);
    EXPECT_TRUE(view->calls.empty());
}

} // namespace
