# The editing dialogs of the configurator.
target_sources(app PRIVATE
  channeldlg.cpp channeldlg.h channeldlg.ui
  selectdevicedlg.cpp selectdevicedlg.h selectdevicedlg.ui
  devicedlg.cpp devicedlg.h devicedlg.ui
  tagsdlg.cpp tagsdlg.h tagsdlg.ui
  tagdlg.cpp tagdlg.h tagdlg.ui
  autoconfigdlg.cpp autoconfigdlg.h autoconfigdlg.ui
  progressdlg.cpp progressdlg.h
  settingsdlg.cpp settingsdlg.h settingsdlg.ui
  spinboxdelegate.cpp spinboxdelegate.h
  tablesdlg.cpp tablesdlg.h tablesdlg.ui)
