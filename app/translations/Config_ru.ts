<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru_RU">
<context>
    <name>AboutDlg</name>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;OPC UA server &lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;OPC UA сервер &lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>ОК</translation>
    </message>
    <message>
        <source>Version %1</source>
        <translation>Версия %1</translation>
    </message>
</context>
<context>
    <name>AutoConfigDlg</name>
    <message>
        <source>OK</source>
        <translation>ОК</translation>
    </message>
</context>
<context>
    <name>Ostrel300Dlg</name>
    <message>
        <source>Duplication of communication parameters for different devices.</source>
        <translation>Дублирование параметров связи для разных устройств.</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Ошибка</translation>
    </message>
    <message>
        <source>Reserve 1</source>
        <translation>Резерв 1</translation>
    </message>
    <message>
        <source>Reserve 2</source>
        <translation>Резерв 2</translation>
    </message>
    <message>
        <source>Reserve 3</source>
        <translation>Резерв 3</translation>
    </message>
    <message>
        <source>The device named &apos;%1&apos; already exists.</source>
        <translation>Контроллер с именем &apos;%1&apos; уже существует.</translation>
    </message>
    <message>
        <source>The name of the device must be specified.</source>
        <translation>Имя контроллера должно быть задано.</translation>
    </message>
</context>
<context>
    <name>ChannelDlg</name>
    <message>
        <source>Error</source>
        <translation>Ошибка</translation>
    </message>
    <message>
        <source>The Channel named &apos;%1&apos; already exists.</source>
        <translation>Канал с именем &apos;%1&apos; уже существует.</translation>
    </message>
    <message>
        <source>The RS-485 port must be set</source>
        <translation>Порт RS-485 должен быть задан</translation>
    </message>
    <message>
        <source>The name of the channel must be specified.</source>
        <translation>Имя канала должно быть задано.</translation>
    </message>
</context>
<context>
    <name>Config</name>
    <message>
        <source>%1 Address %2</source>
        <translation>%1 Адрес %2</translation>
    </message>
    <message>
        <source>%1[*] - OPC-server configuration</source>
        <translation>%1[*] - Конфигурация OPC-сервера</translation>
    </message>
    <message>
        <source>Address space building</source>
        <translation>Построение адресного пространства</translation>
    </message>
    <message>
        <source>An error occurred</source>
        <translation>Ошибка</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Закрыть</translation>
    </message>
    <message>
        <source>Configuration files (*.kcf300)</source>
        <translation>Файлы конфигурации (*.kcf300)</translation>
    </message>
    <message>
        <source>Configuration files (*.xml)</source>
        <translation>Файлы конфигурации (*.xml)</translation>
    </message>
    <message>
        <source>Configuration installed</source>
        <translation>Конфигурация установлена</translation>
    </message>
    <message>
        <source>Connection Address (UA TCP): </source>
        <translation>Адрес подключения (UA TCP): </translation>
    </message>
    <message>
        <source>Delete </source>
        <translation>Удалить </translation>
    </message>
    <message>
        <source>Delete tags?</source>
        <translation>Удалить тег?</translation>
    </message>
    <message>
        <source>IP-Address %1</source>
        <translation>IP-Адрес %1</translation>
    </message>
    <message>
        <source>Is it need to import IDs?</source>
        <translation>Сменить стандартные наименования тегов на идентификаторы?</translation>
    </message>
    <message>
        <source>New project</source>
        <translation>Новый проект</translation>
    </message>
    <message>
        <source>Open</source>
        <translation>Открыть</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Сохранить</translation>
    </message>
    <message>
        <source>Save configuration ?</source>
        <translation>Сохранить конфигурацию ?</translation>
    </message>
    <message>
        <source>Search for devices</source>
        <translation>Поиск контроллеров</translation>
    </message>
    <message>
        <source>Server</source>
        <translation>Сервер</translation>
    </message>
    <message>
        <source>Server failed to start</source>
        <translation>Не удалось запустить сервер</translation>
    </message>
    <message>
        <source>Server failed to stop</source>
        <translation>Не удалось остановить сервер</translation>
    </message>
    <message>
        <source>Server started successfully</source>
        <translation>Сервер успешно запущен</translation>
    </message>
    <message>
        <source>Server stoped</source>
        <translation>Сервер остановлен</translation>
    </message>
    <message>
        <source>Set configuration ?</source>
        <translation>Установить конфигурацию ?</translation>
    </message>
    <message>
        <source>Start server</source>
        <translation>Запустить сервер</translation>
    </message>
    <message>
        <source>Stop server</source>
        <translation>Остановить сервер</translation>
    </message>
    <message>
        <source>Stop server before closing application.</source>
        <translation>Для завершения приложения необходимо остановить сервер.</translation>
    </message>
    <message>
        <source>Stop server?</source>
        <translation>Остановить сервер?</translation>
    </message>
    <message>
        <source>Tags Count: %1</source>
        <translation>Количество Тегов: %1</translation>
    </message>
    <message>
        <source>Tags Folder</source>
        <translation>Объект тега</translation>
    </message>
    <message>
        <source>The configuration cannot be saved to %1.</source>
        <translation>Не удалось сохранить конфигурацию в %1.</translation>
    </message>
    <message>
        <source>The configuration file %1 cannot be read.</source>
        <translation>Не удалось прочитать файл конфигурации %1.</translation>
    </message>
    <message>
        <source>Cause: %1</source>
        <translation>Причина: %1</translation>
    </message>
    <message>
        <source>Port %1 is in use by another program. Stop that program or choose another port in the settings.</source>
        <translation>Порт %1 занят другой программой. Завершите эту программу или выберите другой порт в настройках.</translation>
    </message>
    <message>
        <source>The address space building was cancelled.</source>
        <translation>Построение адресного пространства отменено.</translation>
    </message>
    <message>
        <source>The file %1 cannot be opened.</source>
        <translation>Не удалось открыть файл %1.</translation>
    </message>
    <message>
        <source>The file %1 is not a well-formed XML document (line %2).</source>
        <translation>Файл %1 не является корректным XML-документом (строка %2).</translation>
    </message>
    <message>
        <source>The file %1 does not hold a configuration of the controller %2.</source>
        <translation>Файл %1 не содержит конфигурацию контроллера %2.</translation>
    </message>
</context>
<context>
    <name>ConfigClass</name>
    <message>
        <source>Start server</source>
        <translation>Запустить сервер</translation>
    </message>
    <message>
        <source>Stop server</source>
        <translation>Остановить сервер</translation>
    </message>
</context>
<context>
    <name>DeviceDlg</name>
    <message>
        <source>Error</source>
        <translation>Ошибка</translation>
    </message>
    <message>
        <source>The device named &apos;%1&apos; already exists.</source>
        <translation>Контроллер с именем &apos;%1&apos; уже существует.</translation>
    </message>
    <message>
        <source>The name of the device must be specified.</source>
        <translation>Имя устройства должно быть задано.</translation>
    </message>
</context>
<context>
    <name>DeviceMonitorDlg</name>
    <message>
        <source>### Filter tags ###</source>
        <translation>### Фильтрация
 ##</translation>
    </message>
    <message>
        <source>Asynchronous write</source>
        <translation>Асинхронная запись</translation>
    </message>
    <message>
        <source>Disconnect</source>
        <translation>Отключение от сервера</translation>
    </message>
    <message>
        <source>Write Error</source>
        <translation>Ошибка записи</translation>
    </message>
</context>
<context>
    <name>LeavesModel</name>
    <message>
        <source>Access rights</source>
        <translation>Права доступа</translation>
    </message>
    <message>
        <source>Description</source>
        <translation>Описание</translation>
    </message>
    <message>
        <source>Full Name</source>
        <translation>Полное Имя</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>Имя</translation>
    </message>
    <message>
        <source>Object</source>
        <translation>Объект</translation>
    </message>
    <message>
        <source>Read</source>
        <translation>Чтение</translation>
    </message>
    <message>
        <source>Read / Write</source>
        <translation>Чтение / Запись</translation>
    </message>
    <message>
        <source>Write</source>
        <translation>Запись</translation>
    </message>
</context>
<context>
    <name>NodeMonitorModel</name>
    <message>
        <source>Status</source>
        <translation>Статус</translation>
    </message>
    <message>
        <source>Time</source>
        <translation>Время</translation>
    </message>
    <message>
        <source>Value</source>
        <translation>Значение</translation>
    </message>
</context>
<context>
    <name>ProgressDlg</name>
    <message>
        <source>Cancel</source>
        <translation>Отмена</translation>
    </message>
</context>
<context>
    <name>SelectDeviceDlg</name>
    <message>
        <source>Device is not selected</source>
        <translation>Контроллер не выбран</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>ОК</translation>
    </message>
</context>
<context>
    <name>SingleApplication</name>
    <message>
        <source>An error occurred</source>
        <translation>Ошибка</translation>
    </message>
</context>
<context>
    <name>TablesDlg</name>
    <message>
        <source>OK</source>
        <translation>ОК</translation>
    </message>
</context>
<context>
    <name>TagDlg</name>
    <message>
        <source>Error</source>
        <translation>Ошибка</translation>
    </message>
    <message>
        <source>Name field should be defined.</source>
        <translation>Поле Имя должно быть задано.</translation>
    </message>
    <message>
        <source>Tag&apos;s type &apos;%1&apos; already defined.</source>
        <translation>Тип &apos;%1&apos; уже задан.</translation>
    </message>
</context>
<context>
    <name>TagsDlg</name>
    <message>
        <source>OK</source>
        <translation>ОК</translation>
    </message>
</context>
</TS>
