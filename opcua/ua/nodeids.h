#pragma once

// The standard's namespace-0 node ids, one enum per node class.
#include "opcua/ua/datatypeid.h"
#include "opcua/ua/objectid.h"
#include "opcua/ua/objecttypeid.h"
#include "opcua/ua/referencetypeid.h"
#include "opcua/ua/variableid.h"
#include "opcua/ua/variabletypeid.h"
