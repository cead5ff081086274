// The update client library's entry point (see UpdateRun.h).
#include "UpdateRun.h"

extern "C" Q_DECL_EXPORT void tk_update_run(const UpdateRun &run)
{
    runUpdateCheck(run);
}
