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
    <message>
        <source>The IP address must be four numbers from 0 to 255.</source>
        <translation>IP-адрес должен состоять из четырёх чисел от 0 до 255.</translation>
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
    <message>
        <source>Configuration files (*.kcf5)</source>
        <translation>Файлы конфигурации (*.kcf5)</translation>
    </message>
    <message>
        <source>Server is running</source>
        <translation>Сервер работает</translation>
    </message>
    <message>
        <source>Server is stopped</source>
        <translation>Сервер остановлен</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>Справка</translation>
    </message>
    <message>
        <source>No program to show the help is set up on this desktop. The help file is %1.</source>
        <translation>На рабочем столе не настроена программа для просмотра справки. Файл справки: %1.</translation>
    </message>
    <message>
        <source>The folder %1 cannot be created.</source>
        <translation>Не удалось создать папку %1.</translation>
    </message>
    <message>
        <source>The save was cancelled.</source>
        <translation>Сохранение отменено.</translation>
    </message>
    <message>
        <source>The configuration cannot be installed to %1.</source>
        <translation>Не удалось установить конфигурацию в %1.</translation>
    </message>
    <message>
        <source>The debug journals cannot be written to the folder %1.</source>
        <translation>Не удаётся записывать отладочные журналы в папку %1.</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>Предупреждение</translation>
    </message>
    <message>
        <source>The configuration file %1 was read with warnings:</source>
        <translation>Файл конфигурации %1 прочитан с предупреждениями:</translation>
    </message>
    <message>
        <source>... and %1 more (see the details).</source>
        <translation>... и ещё %1 (см. подробности).</translation>
    </message>
    <message>
        <source>What was skipped is not in the configuration: a save writes the file without it.</source>
        <translation>Пропущенное не вошло в конфигурацию: при сохранении файл будет записан без него.</translation>
    </message>
    <message>
        <source>Line %1: </source>
        <translation>Строка %1: </translation>
    </message>
    <message>
        <source>The configuration file %1 was read with warnings; they are shown with the window.</source>
        <translation>Файл конфигурации %1 прочитан с предупреждениями; они будут показаны вместе с окном.</translation>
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
    <message>
        <source>The IP address must be four numbers from 0 to 255.</source>
        <translation>IP-адрес должен состоять из четырёх чисел от 0 до 255.</translation>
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
    <message>
        <source>Start monitoring error</source>
        <translation>Не удалось начать наблюдение</translation>
    </message>
    <message>
        <source>Stop monitoring error</source>
        <translation>Не удалось остановить наблюдение</translation>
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
    <message>
        <source>Node Id</source>
        <translation>Идентификатор узла</translation>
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
    <message>
        <source>An unexpected error occurred</source>
        <translation>Непредвиденная ошибка</translation>
    </message>
    <message>
        <source>Uknown exception.</source>
        <translation>Неизвестная ошибка.</translation>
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
<context>
    <name>FailureText</name>
    <message>
        <source>channel &quot;%1&quot;, controller &quot;%2&quot;, reserve route %3: serial port %4: %5</source>
        <translation>канал «%1», контроллер «%2», резервный канал %3: последовательный порт %4: %5</translation>
    </message>
    <message>
        <source>channel &quot;%1&quot;: serial port %2: %3</source>
        <translation>канал «%1»: последовательный порт %2: %3</translation>
    </message>
    <message>
        <source>The OPC UA server could not be configured</source>
        <translation>Не удалось настроить OPC UA сервер</translation>
    </message>
    <message>
        <source>The address space was not built</source>
        <translation>Адресное пространство не построено</translation>
    </message>
    <message>
        <source>The address-space build was cancelled</source>
        <translation>Построение адресного пространства отменено</translation>
    </message>
    <message>
        <source>Node %1 was refused: %2</source>
        <translation>Узел %1 не принят: %2</translation>
    </message>
    <message>
        <source>Address-space build failed at %1: %2</source>
        <translation>Построение адресного пространства прервано на узле %1: %2</translation>
    </message>
    <message>
        <source>Address-space build failed at %1</source>
        <translation>Построение адресного пространства прервано на узле %1</translation>
    </message>
    <message>
        <source>The OPC UA server cannot listen on port %1: %2</source>
        <translation>OPC UA сервер не может принимать подключения на порту %1: %2</translation>
    </message>
    <message>
        <source>The OPC UA server failed to run: %1</source>
        <translation>OPC UA сервер завершился с ошибкой: %1</translation>
    </message>
    <message>
        <source>The OPC UA server ended before it ran</source>
        <translation>OPC UA сервер завершился, не успев запуститься</translation>
    </message>
    <message>
        <source>The OPC UA server did not report running in time</source>
        <translation>OPC UA сервер не сообщил о запуске вовремя</translation>
    </message>
    <message>
        <source>unknown exception</source>
        <translation>неизвестная ошибка</translation>
    </message>
    <message>
        <source>%1: cannot be written: %2</source>
        <translation>%1: запись невозможна: %2</translation>
    </message>
    <message>
        <source>%1: cannot be written</source>
        <translation>%1: запись невозможна</translation>
    </message>
    <message>
        <source>%1: cannot be opened: %2</source>
        <translation>%1: не удаётся открыть: %2</translation>
    </message>
    <message>
        <source>%1: cannot be read</source>
        <translation>%1: не удаётся прочитать</translation>
    </message>
    <message>
        <source>%1: reading stopped: %2</source>
        <translation>%1: чтение прервано: %2</translation>
    </message>
    <message>
        <source>%1: reading stopped</source>
        <translation>%1: чтение прервано</translation>
    </message>
    <message>
        <source>%1:%2: the document element is &quot;%3&quot;, not &quot;Root&quot;</source>
        <translation>%1:%2: корневой элемент документа «%3», а не «Root»</translation>
    </message>
    <message>
        <source>No such file or directory</source>
        <translation>Нет такого файла или каталога</translation>
    </message>
    <message>
        <source>Permission denied</source>
        <translation>Отказано в доступе</translation>
    </message>
    <message>
        <source>Operation not permitted</source>
        <translation>Операция не позволена</translation>
    </message>
    <message>
        <source>No space left on device</source>
        <translation>На устройстве не осталось свободного места</translation>
    </message>
    <message>
        <source>Disk quota exceeded</source>
        <translation>Превышена дисковая квота</translation>
    </message>
    <message>
        <source>Read-only file system</source>
        <translation>Файловая система доступна только для чтения</translation>
    </message>
    <message>
        <source>Input/output error</source>
        <translation>Ошибка ввода/вывода</translation>
    </message>
    <message>
        <source>Device or resource busy</source>
        <translation>Устройство или ресурс занято</translation>
    </message>
    <message>
        <source>No such device or address</source>
        <translation>Нет такого устройства или адреса</translation>
    </message>
    <message>
        <source>No such device</source>
        <translation>Нет такого устройства</translation>
    </message>
    <message>
        <source>Is a directory</source>
        <translation>Это каталог</translation>
    </message>
    <message>
        <source>Not a directory</source>
        <translation>Это не каталог</translation>
    </message>
    <message>
        <source>File name too long</source>
        <translation>Слишком длинное имя файла</translation>
    </message>
    <message>
        <source>Too many open files</source>
        <translation>Слишком много открытых файлов</translation>
    </message>
    <message>
        <source>Invalid argument</source>
        <translation>Недопустимый аргумент</translation>
    </message>
    <message>
        <source>Connection timed out</source>
        <translation>Время ожидания соединения истекло</translation>
    </message>
    <message>
        <source>Connection refused</source>
        <translation>В соединении отказано</translation>
    </message>
    <message>
        <source>No route to host</source>
        <translation>Нет маршрута до узла</translation>
    </message>
    <message>
        <source>Network is unreachable</source>
        <translation>Сеть недоступна</translation>
    </message>
    <message>
        <source>Address already in use</source>
        <translation>Адрес уже используется</translation>
    </message>
    <message>
        <source>Cannot assign requested address</source>
        <translation>Невозможно назначить запрошенный адрес</translation>
    </message>
    <message>
        <source>Error reading from file</source>
        <translation>Ошибка чтения файла</translation>
    </message>
    <message>
        <source>Could not determine tag type</source>
        <translation>Не удалось определить вид тега XML</translation>
    </message>
    <message>
        <source>Error parsing document declaration/processing instruction</source>
        <translation>Ошибка в объявлении документа или инструкции обработки</translation>
    </message>
    <message>
        <source>Error parsing comment</source>
        <translation>Ошибка в комментарии</translation>
    </message>
    <message>
        <source>Error parsing CDATA section</source>
        <translation>Ошибка в разделе CDATA</translation>
    </message>
    <message>
        <source>Error parsing document type declaration</source>
        <translation>Ошибка в объявлении типа документа</translation>
    </message>
    <message>
        <source>Error parsing start element tag</source>
        <translation>Ошибка в открывающем теге элемента</translation>
    </message>
    <message>
        <source>Error parsing element attribute</source>
        <translation>Ошибка в атрибуте элемента</translation>
    </message>
    <message>
        <source>Error parsing end element tag</source>
        <translation>Ошибка в закрывающем теге элемента</translation>
    </message>
    <message>
        <source>Start-end tags mismatch</source>
        <translation>Открывающий и закрывающий теги не совпадают</translation>
    </message>
    <message>
        <source>No document element found</source>
        <translation>Корневой элемент документа не найден</translation>
    </message>
    <message>
        <source>File too large</source>
        <translation>Файл слишком велик</translation>
    </message>
    <message>
        <source>The configuration has %1 TCP connections to controllers; with the OPC UA server&apos;s own that needs %2 open files, but the system allows this program %3. Spread the controllers over fewer TCP routes or raise the system&apos;s open-file limit</source>
        <translation>В конфигурации %1 TCP-соединений с контроллерами; вместе с соединениями самого OPC UA сервера для них нужно %2 открытых файлов, а система разрешает этой программе %3. Распределите контроллеры по меньшему числу TCP-маршрутов или увеличьте системный предел числа открытых файлов</translation>
    </message>
    <message>
        <source>The start was cancelled</source>
        <translation>Запуск отменён</translation>
    </message>
    <message>
        <source>%1: cannot be read: %2</source>
        <translation>%1: не удаётся прочитать: %2</translation>
    </message>
    <message>
        <source>%1: reading cancelled</source>
        <translation>%1: чтение отменено</translation>
    </message>
    <message>
        <source>%1:%2: the channel&apos;s name is %3 characters long; at most %4 are allowed</source>
        <translation>%1:%2: имя канала длиной %3 символов, а допускается не более %4</translation>
    </message>
    <message>
        <source>%1:%2: the controller&apos;s name is %3 characters long; at most %4 are allowed</source>
        <translation>%1:%2: имя контроллера длиной %3 символов, а допускается не более %4</translation>
    </message>
    <message>
        <source>%1:%2: the tag&apos;s name is %3 characters long; at most %4 are allowed</source>
        <translation>%1:%2: имя тега длиной %3 символов, а допускается не более %4</translation>
    </message>
    <message>
        <source>%1:%2: the tag&apos;s folder name is %3 characters long; at most %4 are allowed</source>
        <translation>%1:%2: имя папки тега длиной %3 символов, а допускается не более %4</translation>
    </message>
    <message>
        <source>%1:%2: controller &quot;%3&quot; skipped: type %4 has no model</source>
        <translation>Строка %2: контроллер «%3» пропущен: для типа %4 нет модели контроллера</translation>
    </message>
    <message>
        <source>%1:%2: tag &quot;%3&quot; of controller &quot;%4&quot; names no point of its model (Type %5, Variable %6, Number %7): it reads BadConfigurationError</source>
        <translation>Строка %2: тег «%3» контроллера «%4» не указывает ни на одну точку своей модели (Type %5, Variable %6, Number %7): он будет читаться с кодом BadConfigurationError</translation>
    </message>
    <message>
        <source>open: %1</source>
        <translation>открытие порта: %1</translation>
    </message>
    <message>
        <source>set_option: %1</source>
        <translation>настройка порта: %1</translation>
    </message>
    <message>
        <source>Too many open files in system</source>
        <translation>Слишком много открытых файлов в системе</translation>
    </message>
    <message>
        <source>File exists</source>
        <translation>Файл существует</translation>
    </message>
    <message>
        <source>Too many levels of symbolic links</source>
        <translation>Слишком много уровней символических ссылок</translation>
    </message>
    <message>
        <source>Too many links</source>
        <translation>Слишком много ссылок</translation>
    </message>
    <message>
        <source>Text file busy</source>
        <translation>Текстовый файл занят</translation>
    </message>
    <message>
        <source>Directory not empty</source>
        <translation>Каталог не пуст</translation>
    </message>
    <message>
        <source>Cannot allocate memory</source>
        <translation>Невозможно выделить память</translation>
    </message>
    <message>
        <source>Value too large for defined data type</source>
        <translation>Значение слишком велико для данного типа данных</translation>
    </message>
    <message>
        <source>Inappropriate ioctl for device</source>
        <translation>Неподходящий ioctl для устройства</translation>
    </message>
    <message>
        <source>Resource temporarily unavailable</source>
        <translation>Ресурс временно недоступен</translation>
    </message>
    <message>
        <source>Interrupted system call</source>
        <translation>Прерван системный вызов</translation>
    </message>
    <message>
        <source>Bad file descriptor</source>
        <translation>Неверный дескриптор файла</translation>
    </message>
</context>
</TS>
