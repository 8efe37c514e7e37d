#include "model_test_support.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "device_settings.h"
#include "temp_folder.h"
#include "zel.h"

// ---- RecordingView ----

void RecordingView::ShowInput(int index, bool on)
{
    calls.push_back("in " + std::to_string(index) + " " + std::to_string(on));
}

void RecordingView::ShowOutput(int line, bool on)
{
    calls.push_back("out " + std::to_string(line) + " " + std::to_string(on));
}

void RecordingView::ShowCounter(int index, int value)
{
    calls.push_back("cnt " + std::to_string(index) + " " + std::to_string(value));
}

void RecordingView::ShowText(const char *text)
{
    calls.push_back(std::string("text ") + text);
}

std::vector<std::string> RecordingView::Take()
{
    std::vector<std::string> taken;
    taken.swap(calls);
    return taken;
}

std::vector<std::string> RecordingView::TakeLines()
{
    std::vector<std::string> lines;
    for (const std::string &call : Take()) {
        if (call.compare(0, 3, "in ") == 0 || call.compare(0, 4, "out ") == 0 ||
            call.compare(0, 4, "cnt ") == 0)
            lines.push_back(call);
    }
    return lines;
}

// ---- RecordingCollection ----

ZelCtrlsetInterface *RecordingCollection::GetCtrlset(int deviceId)
{
    if (RecordingView *view = Find(deviceId))
        return view;
    ++created;
    return new RecordingView(this, deviceId);
}

RecordingView *RecordingCollection::Find(int deviceId) const
{
    Cursor cursor = IterateCtrlsets();
    while (ZelCtrlsetInterface *view = cursor.Next()) {
        if (view->GetId() == deviceId)
            return static_cast<RecordingView *>(view);
    }
    return nullptr;
}

int RecordingCollection::Count() const
{
    int count = 0;
    Cursor cursor = IterateCtrlsets();
    while (cursor.Next())
        ++count;
    return count;
}

// ---- settings file of the test binary ----

namespace {

std::string settingsPath;

class SettingsEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        settingsPath = folder / "settings.rc";
        std::ofstream(settingsPath)
            << "; settings of the model tests\n[Device 0001]\nName = Unused\n";
        ASSERT_TRUE(settings_load(settingsPath.c_str()));
    }

private:
    TempFolder folder{"zel-model-test"};
};

[[maybe_unused]] ::testing::Environment *const settingsEnvironment =
    ::testing::AddGlobalTestEnvironment(new SettingsEnvironment);

} // namespace

const std::string &TestSettingsPath()
{
    return settingsPath;
}

std::string ReadFile(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void ResetAlwaysShown()
{
    device_id_list ids = {0, nullptr};
    settings_always_shown_ids(&ids);
    for (int i = 0; i < ids.count; ++i)
        device_settings_set_show_policy(device_settings_get(ids.ids[i]), SHOW_DEFAULT);
    device_id_list_free(&ids);
}

int FreshId()
{
    static int next = 0x3000;
    return next++;
}

// ---- simulated controllers ----

zelsim::ControllerSpec Spec(int id, int32_t version, uint32_t hwConfig)
{
    zelsim::ControllerSpec spec;
    spec.deviceId = id;
    spec.version = version;
    spec.hwConfig = hwConfig;
    return spec;
}

ZelDevice *OpenDevice(int id)
{
    zel_found_device *found = zel_find_devices(id);
    zel_handle *handle = nullptr;
    for (zel_found_device *entry = found; entry && !handle; entry = entry->next) {
        handle = entry->handle;
        entry->handle = nullptr;
    }
    zel_free_found_devices(found);
    return handle ? new ZelDevice(id, handle) : nullptr;
}

void Attach(ZelDevice *device, ZelCtrlsetInterface *view)
{
    view->SetDevice(device);
    device->SetCtrlset(view);
}

std::vector<int> ReadReportIds(zelsim::DeviceRef dev)
{
    std::vector<int> ids;
    for (const zelsim::Transfer &transfer : zelsim::Transcript(dev)) {
        if (transfer.op == zelsim::Op::GetFeature)
            ids.push_back(transfer.reportId);
    }
    return ids;
}

int ReadsOf(zelsim::DeviceRef dev, int reportId)
{
    int reads = 0;
    for (int id : ReadReportIds(dev))
        reads += id == reportId;
    return reads;
}

std::vector<int> DeviceIds(const ZelDeviceCollection &devices)
{
    std::vector<int> ids;
    ZelDeviceCollection::Cursor cursor = devices.IterateDevices();
    while (ZelDevice *device = cursor.Next())
        ids.push_back(device->GetId());
    return ids;
}
