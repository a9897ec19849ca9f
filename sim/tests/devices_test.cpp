// Generated accounts, the event flood, and the admin calls that add, remove and rename devices.

#include <gtest/gtest.h>

#include "generated.hpp"
#include "options.hpp"
#include "sim_support.hpp"

namespace zelo::sim {
namespace {

using namespace testing;

// Returns the result array of the device listing, in the order the account holds the devices.
json::Value devices_of(Simulator& sim) {
  return parse_json(sim.handle(api_request("GET", "/v1.0/end-user/devices/all")).body)["result"];
}

// The generated account copies the fixture's devices up to 10, with ids and names numbered from 1:
// "lamp-1" first, "Cam 10" last. The clock here always returns 1.
TEST(DevicesTest, AGeneratedAccountHasNDevicesEachWithItsModel) {
  Simulator sim(generated_account(test_fixture(), 10), [] { return 1u; });
  const json::Value devices = devices_of(sim);
  ASSERT_EQ(devices.size(), 10u);
  EXPECT_EQ(devices[0]["id"], "lamp-1");
  EXPECT_EQ(devices[9]["name"], "Cam 10");
  // Every copy must answer the model call, so each copy keeps a product whose model is known.
  for (const json::Value& d : devices) {
    const json::Value model =
        parse_json(sim.handle(api_request("GET", "/v1.0/end-user/devices/" + d["id"].get<std::string>() + "/model")).body);
    EXPECT_EQ(model["success"], true) << d["id"];
  }
  // The first tick names "lamp-1", so the ticker is pointed at a generated copy and not at the
  // fixture's "lamp".
  EXPECT_NE(sim.tick().find("\"lamp-1\""), std::string::npos) << "the ticker follows the copies";
}

// --devices takes a count; 10000 is accepted, while 0, non-numeric text and 1000001 are refused.
TEST(DevicesTest, DevicesOptionTakesACount) {
  std::vector<std::string_view> good{"--devices", "10000"};
  EXPECT_EQ(parse_options(good)->devices, 10000u);
  for (std::string_view bad : {"0", "x", "1000001"}) {
    std::vector<std::string_view> args{"--devices", bad};
    EXPECT_FALSE(parse_options(args)) << bad;
  }
}

// The fixture starts with two devices, and adding lamp-2 makes three. A second add with the same
// id, or a "like" that names no device, gets 400.
TEST(DevicesTest, AddRemoveAndRenameChangeTheAccount) {
  Simulator sim = make_simulator();
  EXPECT_EQ(sim.handle(admin_request("POST", "/_sim/device-add", R"({"like":"lamp","id":"lamp-2","name":"Porch"})")).status,
            200u);
  EXPECT_EQ(devices_of(sim).size(), 3u);
  EXPECT_EQ(sim.handle(admin_request("POST", "/_sim/device-add", R"({"like":"lamp","id":"lamp-2"})")).status, 400u);
  EXPECT_EQ(sim.handle(admin_request("POST", "/_sim/device-add", R"({"like":"nope","id":"x"})")).status, 400u);

  // A rename is also announced to message clients as one deviceNameUpdate broadcast.
  const Response renamed = sim.handle(admin_request("POST", "/_sim/device-rename", R"({"id":"lamp-2","name":"Gate"})"));
  EXPECT_EQ(renamed.status, 200u);
  ASSERT_EQ(renamed.broadcasts.size(), 1u);
  EXPECT_NE(renamed.broadcasts[0].find("deviceNameUpdate"), std::string::npos);

  // Removing an id that is already gone gets 400. The remaining order is cam then lamp-2, so added
  // devices go to the end.
  EXPECT_EQ(sim.handle(admin_request("POST", "/_sim/device-remove", R"({"id":"lamp"})")).status, 200u);
  EXPECT_EQ(sim.handle(admin_request("POST", "/_sim/device-remove", R"({"id":"lamp"})")).status, 400u);
  const json::Value devices = devices_of(sim);
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[1]["name"], "Gate");
}

// A flood of 6 over the two devices sends the first 3 events for lamp and the next 3 for cam, in
// blocks rather than alternating. A count of 0 is refused.
TEST(DevicesTest, AFloodSendsCountPropertyChangesOverTheDevices) {
  Simulator sim = make_simulator();
  const Response flood = sim.handle(admin_request("POST", "/_sim/flood", R"({"count":6})"));
  ASSERT_EQ(flood.broadcasts.size(), 6u);
  const json::Value first = parse_json(flood.broadcasts[0]);
  EXPECT_EQ(first["eventType"], "devicePropertyChange");
  EXPECT_EQ(first["data"]["devId"], "lamp");
    EXPECT_EQ(parse_json(flood.broadcasts[2])["data"]["devId"], "lamp");
  EXPECT_EQ(parse_json(flood.broadcasts[3])["data"]["devId"], "cam");
  EXPECT_EQ(sim.handle(admin_request("POST", "/_sim/flood", R"({"count":0})")).status, 400u);
}

}  // namespace
}  // namespace zelo::sim
