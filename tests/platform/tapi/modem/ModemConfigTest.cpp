#include "platform/tapi/modem/ModemConfig.h"

#include <gtest/gtest.h>

namespace modemline {
namespace {

tapi::LineSection Section(std::map<std::string, std::string> keys) {
  keys.emplace("type", "modem");
  return {"poll", keys};
}

TEST(ModemConfig, DefaultsAndEveryKey) {
  std::string error;
  std::optional<ModemLineConfig> plain =
      ParseModemLineConfig(Section({{"port", "/dev/ttyACM0"}}), &error);
  ASSERT_TRUE(plain) << error;
  EXPECT_EQ(plain->lineName, "poll");
  EXPECT_EQ(plain->speed, 115200u);
  EXPECT_EQ(plain->flow, FlowControl::kRtsCts);
  EXPECT_TRUE(plain->init.empty());
  EXPECT_EQ(plain->format, FormatChoice::kAuto);
  EXPECT_EQ(plain->answer, "AT+VLS=1");

  std::optional<ModemLineConfig> full =
      ParseModemLineConfig(Section({{"port", "/dev/ttyUSB1"},
                                    {"name", "Poll modem"},
                                    {"speed", "57600"},
                                    {"flow", "XON/XOFF"},
                                    {"init", "AT&K4  ATS7=60\tAT+VGT=128"},
                                    {"format", "alaw"},
                                    {"answer", "ATA"}}),
                           &error);
  ASSERT_TRUE(full) << error;
  EXPECT_EQ(full->lineName, "Poll modem");
  EXPECT_EQ(full->port, "/dev/ttyUSB1");
  EXPECT_EQ(full->speed, 57600u);
  EXPECT_EQ(full->flow, FlowControl::kXonXoff);
  EXPECT_EQ(full->init, (std::vector<std::string>{"AT&K4", "ATS7=60", "AT+VGT=128"}));
  EXPECT_EQ(full->format, FormatChoice::kALaw);
  EXPECT_EQ(full->answer, "ATA");
}

TEST(ModemConfig, BadValuesSayWhatIsWrong) {
  struct Case {
    std::map<std::string, std::string> keys;
    const char* mentions;
  };
  const Case cases[] = {
      {{}, "port is missing"},
      {{{"port", "ttyACM0"}}, "device path"},
      {{{"port", "/dev/ttyACM0"}, {"speed", "100000"}}, "speed"},
      {{{"port", "/dev/ttyACM0"}, {"speed", "fast"}}, "speed"},
      {{{"port", "/dev/ttyACM0"}, {"flow", "none"}}, "flow"},
      {{{"port", "/dev/ttyACM0"}, {"init", "ATZ reboot"}}, "reboot"},
      {{{"port", "/dev/ttyACM0"}, {"format", "adpcm"}}, "format"},
      {{{"port", "/dev/ttyACM0"}, {"answer", "+VLS=1"}}, "answer"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(ParseModemLineConfig(Section(c.keys), &error));
    EXPECT_NE(error.find("modem: line \"poll\": "), std::string::npos) << error;
    EXPECT_NE(error.find(c.mentions), std::string::npos) << error;
  }
}

TEST(ModemConfig, UnknownKeysAreNamed) {
  EXPECT_EQ(
      UnknownModemKeys(Section({{"port", "/dev/ttyACM0"}, {"baud", "9600"}, {"listen", "x"}})),
      (std::vector<std::string>{"baud", "listen"}));
  EXPECT_TRUE(UnknownModemKeys(Section({{"port", "/dev/x"}, {"speed", "9600"}, {"answer", "ATA"}}))
                  .empty());
}

}  // namespace
}  // namespace modemline
