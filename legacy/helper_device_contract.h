/* The helper driver's device contract, one text for the program (C++) and the driver (C,
   built on its own): the device's name, its control codes, the version handshake and the
   object-name request, byte for byte. */
#ifndef PORVANE_LEGACY_HELPER_DEVICE_CONTRACT_H
#define PORVANE_LEGACY_HELPER_DEVICE_CONTRACT_H
#include <stdint.h>

/* The service, the device (\Device\...) and its links (\DosDevices\...). */
#define HELPER_DEVICE_NAME "TARNQUILL111"
#define HELPER_DEVICE_TYPE 0x8335u

/* CTL_CODE(HELPER_DEVICE_TYPE, function, METHOD_BUFFERED, FILE_ANY_ACCESS): the program has
   no DDK headers, so the driver checks this against the DDK's macro. */
#define HELPER_CODE(function) ((HELPER_DEVICE_TYPE << 16) | ((function) << 2))
#define IOCTL_HELPER_OBJECT_NAME HELPER_CODE(0x000u)
#define IOCTL_HELPER_VERSION HELPER_CODE(0x002u)
#define IOCTL_HELPER_FILE_CONTEXT HELPER_CODE(0x008u)

/* The version the driver answers; a caller asking for a higher one is refused. */
#define HELPER_VERSION 861u

/* The input of IOCTL_HELPER_OBJECT_NAME. */
typedef struct HelperObjectNameRequest {
  char typeName[256]; /* not read by the driver */
  uint32_t processId;
  uint32_t object; /* kernel address the handle must refer to */
  uint32_t handle;
} HelperObjectNameRequest;

typedef char HelperObjectNameRequestSize[sizeof(HelperObjectNameRequest) == 268 ? 1 : -1];

#endif
