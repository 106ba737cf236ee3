#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controllers/ostrel300/ostrel300.h"
#include "controllers/ostrel5.h"
#include "controllers/ostrel7_3.h"
#include "controllers/ostrel_dravo_d.h"
#include "controllers/ostrel_tavra.h"

namespace {

using ostrel::Device;
using ostrel::Tag;
using ostrel::TagItems;

class Probe : public Device {
public:
    Probe() { set_name("Probe"); }
};

// "name folder type/variable/datatype/access|description" of every tag one expansion makes.
std::vector<std::string> expand(TagItems const& rows, unsigned number, std::string const& name,
                                std::string const& descrArg = "") {
    Probe d;
    d.CreateTags(rows, number, name, Tag::Available, descrArg, "");
    std::vector<std::string> out;
    for (size_t i = 0; i < d.tags_count(); ++i) {
        Tag const* t = d.tag(i);
        out.push_back(t->name() + " " + t->folder_ + " " + std::to_string(t->type_) + "/" +
                      std::to_string(t->variable_) + "/" +
                      std::to_string(static_cast<unsigned>(t->data_type_id_)) + "/" +
                      std::to_string(static_cast<unsigned>(t->access_level_)) + "|" +
                      t->description_);
    }
    return out;
}

TEST(ModelLists, Expansions) {
    EXPECT_EQ(expand(ostrel::Ostrel7_3::O73InputTags, 1, "X"),
              (std::vector<std::string>{"STATUS X 1/0/5/1|Статус входа X",
                                        "CV X 1/1/10/1|Текущее значение входа X"}));
    std::vector<std::string> const reg = expand(ostrel::Ostrel7_3::O73RegulatorTags, 3, "");
    ASSERT_EQ(reg.size(), 17u);
    EXPECT_EQ(reg[3], "VALVE-CL REG-3 3/16/10/3|Процент закрытия клапана регулятора 3");
    EXPECT_EQ(reg[4], "TASK REG-3 3/2/10/3|Задание регулятора основного контура 3");
    EXPECT_EQ(reg[5], "GRP REG-3 3/4/3/3|Группа коэфф. регулятора 3 основного контура");
    EXPECT_EQ(reg[6], "Ko REG-3 3/5/10/3|K\xD0\xBE регулятора 3 основного контура");
    EXPECT_EQ(expand(ostrel::Ostrel7_3::O73GeneralTags, 1, "Y"),
              (std::vector<std::string>{"DEVICE-ACK COMMON 5/2/3/3|Произвести квитирование",
                                        "USER COMMON 5/5/3/1|Номер текущего пользователя"}));
    EXPECT_EQ(expand(ostrel::Ostrel7_3::O73AnalogOutputTags, 2, "AO")[1],
              "CV AO 2/1/10/3|Текущее аналогового выхода AO");
    EXPECT_EQ(expand(ostrel::Ostrel7_3::O73AvgTags, 4, "")[0],
              "CV AVG-4 7/5/10/1|Хозучетный параметр 4");

    EXPECT_EQ(expand(ostrel::OstrelDravoD::DravoDInputTags, 1, "X"),
              (std::vector<std::string>{"CV X 1/1/10/1|Значение аналогового входа X",
                                        "STATUS X 1/0/3/1|Статус аналогового входа X"}));
    EXPECT_EQ(expand(ostrel::OstrelDravoD::DravoDDscInputTags, 1, "X"),
              std::vector<std::string>{"STATUS X 1/0/3/1|Статус дискретного/NAMUR входа X"});
    EXPECT_EQ(expand(ostrel::OstrelDravoD::DravoDOutputTags, 1, "X"),
              std::vector<std::string>{"STATUS X 4/0/3/3|Статус токового выхода X"});

    std::vector<std::string> const tavra =
        expand(ostrel::OstrelTavra::TavraRegulatorTags, 5, "N", "ignored");
    ASSERT_EQ(tavra.size(), 13u);
    EXPECT_EQ(tavra.front(), "MODE REG 3/1/3/3|Режим регулятора");
    EXPECT_EQ(tavra[4], "Ko REG 3/5/10/3|K\xD0\xBE регулятора");
    EXPECT_EQ(tavra.back(), "Alg-ogr REG 3/13/10/3|Ограничение уровня спец. алгоритма регулятора");

    std::vector<std::string> const cascade = expand(ostrel::Ostrel5L::O5LRegulatorTags2, 2, "");
    ASSERT_EQ(cascade.size(), 7u);
    EXPECT_EQ(cascade[2], "SUP_LOOP-Ko REG 3/5/10/3|K\xD0\xBE регулятора внешнего контура");
    EXPECT_EQ(ostrel::Ostrel5L::O5LRegulatorTags.size(), 15u);
}

TEST(ModelLists, Ostrel300RegulatorRows) {
    std::vector<std::string> const reg = expand(ostrel::Ostrel300::O300RegulatorTags, 1, "001");
    ASSERT_EQ(reg.size(), 17u);
    EXPECT_EQ(reg[4], "VALVE-CL REG-001 3/16/10/3|Процент закрытия клапана регулятора 001");
    EXPECT_EQ(reg[6], "Ko REG-001 3/5/10/3|K\xD0\xBE регулятора 001");
    EXPECT_EQ(reg[12], "AlgKo REG-001 3/11/10/3|\xD0\x9A\xD0\xBE спец. алгоритма регулятора 001");
    EXPECT_EQ(expand(ostrel::Ostrel300::O300TableTags, 257, "T2-1")[0],
              "CELL-T2-1-CV T2-1 6/1/10/3|Текущее значение T2-1");
}

}  // namespace
