// Static tables of the controller base class: the shared tag template lists, in this order of
// construction.
#include "model/device.h"

namespace ostrel {

namespace {

using DT = opcua::ua::DataTypeId;
constexpr DT Byte = DT::Byte;
constexpr DT UInt16 = DT::UInt16;
constexpr DT Float = DT::Float;
constexpr opcua::AccessLevel R = kRead;
constexpr opcua::AccessLevel RW = kReadWrite;

// Rows shared by several lists.
TagItem const kInStatus{1, 0, Byte, R, "IN-%s", "STATUS", "Статус входа %s"};
TagItem const kInStatus2{1, 0, UInt16, R, "IN-%s", "STATUS", "Статус входа %s"};
TagItem const kInCv{1, 1, Float, R, "IN-%s", "CV", "Текущее значение входа %s"};
TagItem const kInAvg{1, 5, Float, R, "IN-%s", "AVG", "Хозучетная статистика входа %s"};
TagItem const kInLogic{1, 6, Byte, RW, "IN-%s", "LOGIC", "Исключение из логики выходов входа %s"};
TagItem const kShStatus{1, 0, Byte, R, "IN-SH%s", "STATUS", "Статус входа Ш%s"};
TagItem const kShStatus2{1, 0, UInt16, R, "IN-SH%s", "STATUS", "Статус входа Ш%s"};
TagItem const kShCv{1, 1, Float, R, "IN-SH%s", "CV", "Текущее значение входа Ш%s"};
TagItem const kShAvg{1, 5, Float, R, "IN-SH%s", "AVG", "Хозучетная статистика входа Ш%s"};
TagItem const kCpStatus{2, 0, Byte, R, "CP-%s", "STATUS", "Статус расч. пар-ра %s"};
TagItem const kCpStatus2{2, 0, UInt16, R, "CP-%s", "STATUS", "Статус расч. пар-ра %s"};
TagItem const kCpCv{2, 1, Float, RW, "CP-%s", "CV", "Текущее значение расч. пар-ра %s"};
TagItem const kCpAvg{2, 5, Float, R, "CP-%s", "AVG", "Хозучетная статистика расч. пар-ра %s"};
TagItem const kCpLogic{
    2, 6, Byte, RW, "CP-%s", "LOGIC", "Исключение из логики выходов расч. пар-ра %s"};
TagItem const kOutCv{4, 0, Byte, RW, "OUT-%s", "CV", "Текущее значение выхода %s"};
TagItem const kDeviceAck{5, 2, Byte, RW, "COMMON", "DEVICE-ACK", "Произвести квитирование"};

}  // namespace

TagItems const Device::InputTags = {kInStatus, kInCv};
TagItems const Device::InputTags2 = {kInStatus2, kInCv};
TagItems const Device::InputLogicTags = {kInStatus, kInCv, kInLogic};
TagItems const Device::InputSHTags = {kShStatus, kShCv};
TagItems const Device::InputSHTags2 = {kShStatus2, kShCv};
TagItems const Device::InputAvgTags = {kInStatus, kInCv, kInAvg};
TagItems const Device::InputAvgTags2 = {kInStatus2, kInCv, kInAvg};
TagItems const Device::InputAvgLogicTags = {kInStatus, kInCv, kInAvg, kInLogic};
TagItems const Device::InputSHAvgTags = {kShStatus, kShCv, kShAvg};
TagItems const Device::InputSHAvgTags2 = {kShStatus2, kShCv, kShAvg};

TagItems const Device::CalcTags = {kCpStatus, kCpCv};
TagItems const Device::CalcTags2 = {kCpStatus2, kCpCv};
TagItems const Device::CalcLogicTags = {kCpStatus, kCpCv, kCpLogic};
TagItems const Device::CalcAvgTags = {kCpStatus, kCpCv, kCpAvg};
TagItems const Device::CalcAvgTags2 = {kCpStatus2, kCpCv, kCpAvg};
TagItems const Device::CalcAvgLogicTags = {kCpStatus, kCpCv, kCpAvg, kCpLogic};

TagItems const Device::OutputTags = {kOutCv};
TagItems const Device::OutputTags2 = {
    {4, 0, UInt16, RW, "OUT-%s", "CV", "Текущее значение выхода %s"}};
TagItems const Device::OutputPrioritiesTags = {
    {4, 2, Byte, RW, "OUT-%s", "P1-CV", "Текущее значение выхода %s приоритет 1"},
    // P2 and P3 are read only: the controller's write sets the output itself, not a priority.
    {4, 3, Byte, R, "OUT-%s", "P2-CV", "Текущее значение выхода %s приоритет 2"},
    {4, 4, Byte, R, "OUT-%s", "P3-CV", "Текущее значение выхода %s приоритет 3"},
};
TagItems const Device::OutputLogicTags = {
    kOutCv,
    {4, 6, Byte, RW, "OUT-%s", "LOGIC", "Отключение от логики выхода %s"},
};

// In "Kо" and "Kп" the K is Latin; in the special-algorithm rows "Ко" and "Кп" it is Cyrillic.
TagItems const Device::RegulatorTags = {
    {3, 0, Byte, R, "REG-%s", "CONF", "Конфигурация регулятора %s"},
    {3, 1, Byte, RW, "REG-%s", "MODE", "Режим регулятора %s"},
    {3, 2, Float, RW, "REG-%s", "TASK", "Задание регулятора %s"},
    {3, 3, Float, RW, "REG-%s", "VALVE", "Процент открытия клапана регулятора %s"},
    {3, 4, Byte, RW, "REG-%s", "GRP", "Группа коэфф. регулятора %s"},
    {3, 5, Float, RW, "REG-%s", "Ko", "K\u043e регулятора %s"},
    {3, 6, Float, RW, "REG-%s", "Kp", "K\u043f регулятора %s"},
    {3, 7, Float, RW, "REG-%s", "Ti", "Ти регулятора %s"},
    {3, 8, Float, RW, "REG-%s", "Td", "Тд регулятора %s"},
    {3, 9, Byte, RW, "REG-%s", "Tf", "Тф регулятора %s"},
    {3, 10, Byte, RW, "REG-%s", "Alg", "Тип спец. алг. регулятора %s"},
    {3, 11, Float, RW, "REG-%s", "AlgKo", "\u041a\u043e спец. алгоритма регулятора %s"},
    {3, 12, Float, RW, "REG-%s", "AlgKp", "\u041a\u043f спец. алгоритма регулятора %s"},
    {3, 13, Float, RW, "REG-%s", "AlgTi", "Ти спец. алгоритма регулятора %s"},
    {3, 14, Float, RW, "REG-%s", "AlgD1", "Д1 спец. алгоритма регулятора %s"},
    {3, 15, Float, RW, "REG-%s", "AlgD2", "Д2 спец. алгоритма регулятора %s"},
};
TagItems const Device::RegulatorAlgOffTags = [] {
    auto end = Device::RegulatorTags.begin();
    std::advance(end, 10);
    return TagItems(Device::RegulatorTags.begin(), end);
}();

TagItems const Device::GeneralTags = {kDeviceAck};
TagItems const Device::GeneralTags2 = {
    kDeviceAck,
    {5, 4, Byte, R, "COMMON", "LOCKS-ENABLED", "Состояние разрешения блокировок"},
};

}  // namespace ostrel
