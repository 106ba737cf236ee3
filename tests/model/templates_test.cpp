#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "model/device.h"

namespace {

using ostrel::Device;
using ostrel::TagItem;
using ostrel::TagItems;

// "type variable datatype access folder name|description", with B Byte, W UInt16, F Float.
std::string signature(TagItem const& r) {
    char const* dt = r.data_type == opcua::ua::DataTypeId::Byte     ? "B"
                     : r.data_type == opcua::ua::DataTypeId::UInt16 ? "W"
                     : r.data_type == opcua::ua::DataTypeId::Float  ? "F"
                                                                    : "?";
    unsigned const acc = static_cast<unsigned>(r.access_level);
    char const* a = acc == 1 ? "R" : acc == 3 ? "RW" : "?";
    return std::to_string(r.type) + " " + std::to_string(r.variable) + " " + dt + " " + a + " " +
           r.folder + " " + r.name + "|" + r.description;
}

std::vector<std::string> signatures(TagItems const& rows) {
    std::vector<std::string> out;
    for (auto const& r : rows)
        out.push_back(signature(r));
    return out;
}

std::string const InS = "1 0 B R IN-%s STATUS|Статус входа %s";
std::string const InS2 = "1 0 W R IN-%s STATUS|Статус входа %s";
std::string const InCv = "1 1 F R IN-%s CV|Текущее значение входа %s";
std::string const InAvg = "1 5 F R IN-%s AVG|Хозучетная статистика входа %s";
std::string const InLogic = "1 6 B RW IN-%s LOGIC|Исключение из логики выходов входа %s";
std::string const ShS = "1 0 B R IN-SH%s STATUS|Статус входа Ш%s";
std::string const ShS2 = "1 0 W R IN-SH%s STATUS|Статус входа Ш%s";
std::string const ShCv = "1 1 F R IN-SH%s CV|Текущее значение входа Ш%s";
std::string const ShAvg = "1 5 F R IN-SH%s AVG|Хозучетная статистика входа Ш%s";
std::string const CpS = "2 0 B R CP-%s STATUS|Статус расч. пар-ра %s";
std::string const CpS2 = "2 0 W R CP-%s STATUS|Статус расч. пар-ра %s";
std::string const CpCv = "2 1 F RW CP-%s CV|Текущее значение расч. пар-ра %s";
std::string const CpAvg = "2 5 F R CP-%s AVG|Хозучетная статистика расч. пар-ра %s";
std::string const CpLogic = "2 6 B RW CP-%s LOGIC|Исключение из логики выходов расч. пар-ра %s";
std::string const OutCv = "4 0 B RW OUT-%s CV|Текущее значение выхода %s";
std::string const Ack = "5 2 B RW COMMON DEVICE-ACK|Произвести квитирование";

std::vector<std::string> const kRegulator = {
    "3 0 B R REG-%s CONF|Конфигурация регулятора %s",
    "3 1 B RW REG-%s MODE|Режим регулятора %s",
    "3 2 F RW REG-%s TASK|Задание регулятора %s",
    "3 3 F RW REG-%s VALVE|Процент открытия клапана регулятора %s",
    "3 4 B RW REG-%s GRP|Группа коэфф. регулятора %s",
    "3 5 F RW REG-%s Ko|Kо регулятора %s",
    "3 6 F RW REG-%s Kp|Kп регулятора %s",
    "3 7 F RW REG-%s Ti|Ти регулятора %s",
    "3 8 F RW REG-%s Td|Тд регулятора %s",
    "3 9 B RW REG-%s Tf|Тф регулятора %s",
    "3 10 B RW REG-%s Alg|Тип спец. алг. регулятора %s",
    "3 11 F RW REG-%s AlgKo|Ко спец. алгоритма регулятора %s",
    "3 12 F RW REG-%s AlgKp|Кп спец. алгоритма регулятора %s",
    "3 13 F RW REG-%s AlgTi|Ти спец. алгоритма регулятора %s",
    "3 14 F RW REG-%s AlgD1|Д1 спец. алгоритма регулятора %s",
    "3 15 F RW REG-%s AlgD2|Д2 спец. алгоритма регулятора %s",
};

TEST(Templates, SharedListsMatchTheirTables) {
    struct Case {
        char const* list;
        TagItems const& rows;
        std::vector<std::string> expected;
    } const cases[] = {
        {"InputTags", Device::InputTags, {InS, InCv}},
        {"InputTags2", Device::InputTags2, {InS2, InCv}},
        {"InputLogicTags", Device::InputLogicTags, {InS, InCv, InLogic}},
        {"InputSHTags", Device::InputSHTags, {ShS, ShCv}},
        {"InputSHTags2", Device::InputSHTags2, {ShS2, ShCv}},
        {"InputAvgTags", Device::InputAvgTags, {InS, InCv, InAvg}},
        {"InputAvgTags2", Device::InputAvgTags2, {InS2, InCv, InAvg}},
        {"InputAvgLogicTags", Device::InputAvgLogicTags, {InS, InCv, InAvg, InLogic}},
        {"InputSHAvgTags", Device::InputSHAvgTags, {ShS, ShCv, ShAvg}},
        {"InputSHAvgTags2", Device::InputSHAvgTags2, {ShS2, ShCv, ShAvg}},
        {"CalcTags", Device::CalcTags, {CpS, CpCv}},
        {"CalcTags2", Device::CalcTags2, {CpS2, CpCv}},
        {"CalcLogicTags", Device::CalcLogicTags, {CpS, CpCv, CpLogic}},
        {"CalcAvgTags", Device::CalcAvgTags, {CpS, CpCv, CpAvg}},
        {"CalcAvgTags2", Device::CalcAvgTags2, {CpS2, CpCv, CpAvg}},
        {"CalcAvgLogicTags", Device::CalcAvgLogicTags, {CpS, CpCv, CpAvg, CpLogic}},
        {"OutputTags", Device::OutputTags, {OutCv}},
        {"OutputTags2", Device::OutputTags2, {"4 0 W RW OUT-%s CV|Текущее значение выхода %s"}},
        {"OutputPrioritiesTags",
         Device::OutputPrioritiesTags,
         {"4 2 B RW OUT-%s P1-CV|Текущее значение выхода %s приоритет 1",
          "4 3 B R OUT-%s P2-CV|Текущее значение выхода %s приоритет 2",
          "4 4 B R OUT-%s P3-CV|Текущее значение выхода %s приоритет 3"}},
        {"OutputLogicTags",
         Device::OutputLogicTags,
         {OutCv, "4 6 B RW OUT-%s LOGIC|Отключение от логики выхода %s"}},
        {"RegulatorTags", Device::RegulatorTags, kRegulator},
        {"RegulatorAlgOffTags", Device::RegulatorAlgOffTags,
         std::vector<std::string>(kRegulator.begin(), kRegulator.begin() + 10)},
        {"GeneralTags", Device::GeneralTags, {Ack}},
        {"GeneralTags2",
         Device::GeneralTags2,
         {Ack, "5 4 B R COMMON LOCKS-ENABLED|Состояние разрешения блокировок"}},
    };
    size_t total = 0;
    for (auto const& c : cases) {
        EXPECT_EQ(signatures(c.rows), c.expected) << c.list;
        total += c.rows.size();
    }
    EXPECT_EQ(total, 80u);
}

TEST(Templates, RegulatorKIsLatinOnlyInKoAndKp) {
    auto row = [](size_t i) {
        auto it = Device::RegulatorTags.begin();
        std::advance(it, i);
        return it->description;
    };
    // "Kо": Latin K (0x4B) then Cyrillic о; "Ко": Cyrillic К (U+041A = D0 9A).
    EXPECT_EQ(row(5).substr(0, 3), "K\xD0\xBE");
    EXPECT_EQ(row(6).substr(0, 3), "K\xD0\xBF");
    EXPECT_EQ(row(11).substr(0, 4), "\xD0\x9A\xD0\xBE");
    EXPECT_EQ(row(12).substr(0, 4), "\xD0\x9A\xD0\xBF");
    EXPECT_NE(row(5), "\xD0\x9A\xD0\xBE регулятора %s");
}

}  // namespace
