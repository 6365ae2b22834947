// A library header, which every floor may include.
#pragma once
