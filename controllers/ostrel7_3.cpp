#include "controllers/ostrel7_3.h"

namespace ostrel {

namespace {

using DT = opcua::ua::DataTypeId;
constexpr opcua::AccessLevel R = kRead;
constexpr opcua::AccessLevel RW = kReadWrite;

}  // namespace

TagItems const Ostrel7_3::O73InputTags = {
    {1, 0, DT::UInt16, R, "%s", "STATUS", "Статус входа %s"},
    {1, 1, DT::Float, R, "%s", "CV", "Текущее значение входа %s"},
};
TagItems const Ostrel7_3::O73OutputTags = {
    {4, 0, DT::Byte, RW, "%s", "CV", "Текущее значение выхода %s"},
};
TagItems const Ostrel7_3::O73AnalogOutputTags = {
    {2, 0, DT::UInt16, R, "%s", "STATUS", "Статус аналогового выхода %s"},
    {2, 1, DT::Float, RW, "%s", "CV", "Текущее аналогового выхода %s"},
};
TagItems const Ostrel7_3::O73AvgTags = {
    {7, 5, DT::Float, R, "AVG-%s", "CV", "Хозучетный параметр %s"},
};
// "Kо"/"Kп" begin with a Latin K.
TagItems const Ostrel7_3::O73RegulatorTags = {
    {3, 0, DT::Byte, R, "REG-%s", "CONF", "Конфигурация регулятора %s"},
    {3, 1, DT::Byte, RW, "REG-%s", "MODE", "Режим регулятора %s"},
    {3, 3, DT::Float, RW, "REG-%s", "VALVE", "Процент открытия клапана регулятора %s"},
    {3, 16, DT::Float, RW, "REG-%s", "VALVE-CL", "Процент закрытия клапана регулятора %s"},
    {3, 2, DT::Float, RW, "REG-%s", "TASK", "Задание регулятора основного контура %s"},
    {3, 4, DT::Byte, RW, "REG-%s", "GRP", "Группа коэфф. регулятора %s основного контура"},
    {3, 5, DT::Float, RW, "REG-%s", "Ko", "K\u043e регулятора %s основного контура"},
    {3, 6, DT::Float, RW, "REG-%s", "Kp", "K\u043f регулятора %s основного контура"},
    {3, 7, DT::Float, RW, "REG-%s", "Ti", "Ти регулятора %s основного контура"},
    {3, 8, DT::Float, RW, "REG-%s", "Td", "Тд регулятора %s основного контура"},
    {3, 9, DT::Byte, RW, "REG-%s", "Tf", "Тф регулятора %s основного контура"},
    {3, 10, DT::Byte, RW, "REG-%s", "Alg", "Тип спец. алг. регулятора %s"},
    {3, 11, DT::Float, RW, "REG-%s", "Alg-q", "q спец. алгоритма регулятора %s"},
    {3, 12, DT::Float, RW, "REG-%s", "Alg-D", "D спец. алгоритма регулятора %s"},
    {3, 13, DT::Float, RW, "REG-%s", "Alg-ogr", "Ограничение уровня спец. алгоритма регулятора %s"},
    {3, 14, DT::Float, RW, "REG-%s", "AlgD1", "Д1 спец. алгоритма регулятора %s"},
    {3, 15, DT::Float, RW, "REG-%s", "AlgD2", "Д2 спец. алгоритма регулятора %s"},
};
TagItems const Ostrel7_3::O73GeneralTags = {
    {5, 2, DT::Byte, RW, "COMMON", "DEVICE-ACK", "Произвести квитирование"},
    {5, 5, DT::Byte, R, "COMMON", "USER", "Номер текущего пользователя"},
};

Ostrel7_3::Ostrel7_3() {
    set_name("Ostrel7_3");
    type_ = Type::Ostrel7_3;
    keep_tags_types({0, 1, 2, 3, 4, 5, 7});
    tags_types_names_[Tag::Calc] = "Аналоговые выходы";
    values_.assign(368, 0.0f);
    avgs_.assign(72, 0.0f);
    regs_.assign(8, Reg{});
    reg_algs_.assign(8, RegAlg{});
}

}  // namespace ostrel
