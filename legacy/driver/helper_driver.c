/* The helper driver: names the kernel object behind another process's handle, gives the
   second context word of a file object, and answers a version handshake. 32-bit Windows
   NT 4.0 and later; imports nothing newer than NT 4.0's kernel offers. Every object is
   reached through the object manager, never by dereferencing an address a caller gave. */
#include <ddk/ntifs.h>

#include "../helper_device_contract.h"

typedef char CodeCheck[HELPER_CODE(0x002u) ==
                               CTL_CODE(HELPER_DEVICE_TYPE, 0x002u, METHOD_BUFFERED, FILE_ANY_ACCESS)
                           ? 1
                           : -1];

#define HELPER_POOL_TAG 0x6C6E7154 /* "Tqnl" */
#define DEBUG_PRIVILEGE 20         /* SE_DEBUG_PRIVILEGE */
#define SYSTEM_HANDLE_INFORMATION_CLASS 16
#define HANDLE_TABLE_START 0x4000
#define HANDLE_TABLE_LIMIT 0x4000000 /* 64 MB: a table that needs more is not read */
#define NAME_QUERY_START 512
#define NAME_QUERY_ROUNDS 4

#ifndef STATUS_REVISION_MISMATCH
#define STATUS_REVISION_MISMATCH ((NTSTATUS)0xC0000059L)
#endif

/* One entry of the system handle table (information class 16), 16 bytes. */
typedef struct HandleTableEntry {
  USHORT processId;
  USHORT creatorBackTraceIndex;
  UCHAR objectTypeIndex;
  UCHAR handleAttributes;
  USHORT handleValue;
  ULONG object;
  ULONG grantedAccess;
} HandleTableEntry;

typedef struct HandleTable {
  ULONG count;
  HandleTableEntry entries[1];
} HandleTable;

typedef char EntrySizeCheck[sizeof(HandleTableEntry) == 16 ? 1 : -1];

NTSYSAPI NTSTATUS NTAPI ZwQuerySystemInformation(ULONG informationClass, PVOID information,
                                                 ULONG length, PULONG returnLength);

static const WCHAR DeviceName[] = L"\\Device\\" HELPER_DEVICE_NAME;
static const WCHAR LinkName[] = L"\\DosDevices\\" HELPER_DEVICE_NAME;
static const WCHAR GlobalLinkName[] = L"\\DosDevices\\Global\\" HELPER_DEVICE_NAME;

static BOOLEAN linkCreated;
static BOOLEAN globalLinkCreated;

DRIVER_INITIALIZE DriverEntry;

static NTSTATUS CompleteRequest(PIRP irp, NTSTATUS status, ULONG_PTR information) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

/* One try of ReferenceHandleObject with the given handle attributes. */
static NTSTATUS ReferenceThroughDuplicate(PEPROCESS process, ULONG handleValue,
                                          ULONG attributes, PVOID* object, BOOLEAN* isFile) {
  HANDLE processHandle = NULL;
  HANDLE duplicate = NULL;
  NTSTATUS status = ObOpenObjectByPointer(process, attributes, NULL, PROCESS_DUP_HANDLE,
                                          *PsProcessType, KernelMode, &processHandle);
  if (!NT_SUCCESS(status)) return status;
  status = ZwDuplicateObject(processHandle, (HANDLE)(ULONG_PTR)handleValue, NtCurrentProcess(),
                             &duplicate, 0, attributes, DUPLICATE_SAME_ACCESS);
  if (NT_SUCCESS(status)) {
    status = ObReferenceObjectByHandle(duplicate, 0, NULL, KernelMode, object, NULL);
    if (NT_SUCCESS(status)) {
      PVOID file = NULL;
      /* Asked again with the file type: the object manager alone tells a file object. */
      if (NT_SUCCESS(ObReferenceObjectByHandle(duplicate, 0, *IoFileObjectType, KernelMode,
                                               &file, NULL))) {
        *isFile = file == *object;
        ObDereferenceObject(file);
      }
    }
    ZwClose(duplicate);
  }
  ZwClose(processHandle);
  return status;
}

/* A referenced object found through a handle of another process: the process is looked
   up by id and the handle duplicated as a kernel handle, which the caller cannot touch.
   NT 4.0 has no kernel handles and may refuse the attribute: there the duplicate lives a
   moment in the caller's own table, and a handle swapped meanwhile gives another object,
   which the callers' pointer comparisons refuse. */
static NTSTATUS ReferenceHandleObject(ULONG processId, ULONG handleValue, PVOID* object,
                                      BOOLEAN* isFile) {
  PEPROCESS process = NULL;
  NTSTATUS status;

  *object = NULL;
  *isFile = FALSE;
  status = PsLookupProcessByProcessId((HANDLE)(ULONG_PTR)processId, &process);
  if (!NT_SUCCESS(status)) return status;
  status = ReferenceThroughDuplicate(process, handleValue, OBJ_KERNEL_HANDLE, object, isFile);
  if (status == STATUS_INVALID_PARAMETER)
    status = ReferenceThroughDuplicate(process, handleValue, 0, object, isFile);
  ObDereferenceObject(process);
  if (!NT_SUCCESS(status)) {
    *object = NULL;
    *isFile = FALSE;
  }
  return status;
}

/* The object's name as the object manager gives it, in a pool block the caller frees. */
static NTSTATUS QueryObjectName(PVOID object, POBJECT_NAME_INFORMATION* name) {
  ULONG size = NAME_QUERY_START;
  int round;

  *name = NULL;
  for (round = 0; round < NAME_QUERY_ROUNDS; ++round) {
    ULONG needed = 0;
    NTSTATUS status;
    POBJECT_NAME_INFORMATION buffer =
        (POBJECT_NAME_INFORMATION)ExAllocatePoolWithTag(PagedPool, size, HELPER_POOL_TAG);
    if (buffer == NULL) return STATUS_INSUFFICIENT_RESOURCES;
    status = ObQueryNameString(object, buffer, size, &needed);
    if (NT_SUCCESS(status)) {
      *name = buffer;
      return status;
    }
    ExFreePool(buffer);
    if (status != STATUS_INFO_LENGTH_MISMATCH && status != STATUS_BUFFER_OVERFLOW &&
        status != STATUS_BUFFER_TOO_SMALL)
      return status;
    if (needed <= size) needed = size * 2;
    if (needed > 0x20000) return STATUS_NAME_TOO_LONG;
    size = needed;
  }
  return STATUS_NAME_TOO_LONG;
}

/* Writes the text of first followed by second into the caller's buffer as 8-bit text. */
static NTSTATUS AnswerName(const UNICODE_STRING* first, const UNICODE_STRING* second,
                           PCHAR out, ULONG outSize, ULONG_PTR* information) {
  UNICODE_STRING whole;
  ANSI_STRING text;
  ULONG firstLength = first != NULL ? first->Length : 0;
  ULONG secondLength = second != NULL ? second->Length : 0;
  ULONG length = firstLength + secondLength;
  ULONG copied;
  NTSTATUS status;

  if (length > 0xFFFC) length = 0xFFFC;
  whole.Length = 0;
  whole.MaximumLength = (USHORT)(length + sizeof(WCHAR));
  whole.Buffer = (PWSTR)ExAllocatePoolWithTag(PagedPool, whole.MaximumLength, HELPER_POOL_TAG);
  if (whole.Buffer == NULL) return STATUS_INSUFFICIENT_RESOURCES;
  if (firstLength > length) firstLength = length;
  if (firstLength > 0) RtlCopyMemory(whole.Buffer, first->Buffer, firstLength);
  if (length > firstLength) RtlCopyMemory((PUCHAR)whole.Buffer + firstLength, second->Buffer,
                                          length - firstLength);
  whole.Length = (USHORT)(length & ~1u);

  status = RtlUnicodeStringToAnsiString(&text, &whole, TRUE);
  ExFreePool(whole.Buffer);
  if (!NT_SUCCESS(status)) return status;
  /* The whole text with its terminator, or as much as fits with a terminator. */
  copied = (ULONG)text.Length + 1 <= outSize ? (ULONG)text.Length : outSize - 1;
  RtlCopyMemory(out, text.Buffer, copied);
  out[copied] = '\0';
  *information = copied + 1;
  RtlFreeAnsiString(&text);
  return STATUS_SUCCESS;
}

static NTSTATUS ObjectName(PIRP irp, const PIO_STACK_LOCATION stack, ULONG_PTR* information) {
  HelperObjectNameRequest request;
  ULONG outSize = stack->Parameters.DeviceIoControl.OutputBufferLength;
  PCHAR out = (PCHAR)irp->AssociatedIrp.SystemBuffer;
  PVOID object = NULL;
  BOOLEAN isFile = FALSE;
  POBJECT_NAME_INFORMATION name = NULL;
  NTSTATUS status;

  if (stack->Parameters.DeviceIoControl.InputBufferLength != sizeof request || outSize == 0)
    return STATUS_INVALID_PARAMETER;
  RtlCopyMemory(&request, irp->AssociatedIrp.SystemBuffer, sizeof request);

  /* A handle that cannot be reached does not designate the object either. */
  status = ReferenceHandleObject(request.processId, request.handle, &object, &isFile);
  if (status == STATUS_INSUFFICIENT_RESOURCES) return status;
  if (!NT_SUCCESS(status)) return STATUS_ACCESS_DENIED;
  if ((ULONG)(ULONG_PTR)object != request.object) {
    ObDereferenceObject(object);
    return STATUS_ACCESS_DENIED;
  }

  /* A file object is named by its device and its file name: asking the object manager for
     the name of the file itself would send a query to the file system, which may block. */
  if (isFile) {
    PFILE_OBJECT file = (PFILE_OBJECT)object;
    if (file->DeviceObject != NULL) {
      status = QueryObjectName(file->DeviceObject, &name);
      if (NT_SUCCESS(status))
        status = AnswerName(&name->Name, &file->FileName, out, outSize, information);
    } else {
      status = AnswerName(NULL, &file->FileName, out, outSize, information);
    }
  } else {
    status = QueryObjectName(object, &name);
    if (NT_SUCCESS(status)) status = AnswerName(&name->Name, NULL, out, outSize, information);
  }
  if (name != NULL) ExFreePool(name);
  ObDereferenceObject(object);
  return status;
}

static NTSTATUS Version(PIRP irp, const PIO_STACK_LOCATION stack, ULONG_PTR* information) {
  ULONG lowest;
  if (stack->Parameters.DeviceIoControl.InputBufferLength != sizeof(ULONG) ||
      stack->Parameters.DeviceIoControl.OutputBufferLength != sizeof(ULONG))
    return STATUS_INVALID_PARAMETER;
  RtlCopyMemory(&lowest, irp->AssociatedIrp.SystemBuffer, sizeof lowest);
  if (lowest > HELPER_VERSION) return STATUS_REVISION_MISMATCH;
  *(ULONG*)irp->AssociatedIrp.SystemBuffer = HELPER_VERSION;
  *information = sizeof(ULONG);
  return STATUS_SUCCESS;
}

/* The system handle table in a pool block the caller frees; grows until it fits. */
static NTSTATUS ReadHandleTable(HandleTable** table) {
  ULONG size = HANDLE_TABLE_START;
  *table = NULL;
  while (size <= HANDLE_TABLE_LIMIT) {
    NTSTATUS status;
    HandleTable* buffer = (HandleTable*)ExAllocatePoolWithTag(PagedPool, size, HELPER_POOL_TAG);
    if (buffer == NULL) return STATUS_INSUFFICIENT_RESOURCES;
    status = ZwQuerySystemInformation(SYSTEM_HANDLE_INFORMATION_CLASS, buffer, size, NULL);
    if (NT_SUCCESS(status)) {
      /* Never trust a count that the block cannot hold. */
      ULONG room = (size - FIELD_OFFSET(HandleTable, entries)) / sizeof(HandleTableEntry);
      if (buffer->count > room) buffer->count = room;
      *table = buffer;
      return status;
    }
    ExFreePool(buffer);
    if (status != STATUS_INFO_LENGTH_MISMATCH && status != STATUS_BUFFER_TOO_SMALL &&
        status != STATUS_BUFFER_OVERFLOW)
      return status;
    size *= 2;
  }
  return STATUS_INSUFFICIENT_RESOURCES;
}

/* The address is trusted only once a handle of the system's table leads the object
   manager to a file object at exactly that address. */
static NTSTATUS FileContext(PIRP irp, const PIO_STACK_LOCATION stack, ULONG_PTR* information) {
  ULONG address;
  HandleTable* table = NULL;
  NTSTATUS status;
  ULONG i;

  if (stack->Parameters.DeviceIoControl.InputBufferLength != sizeof(ULONG) ||
      stack->Parameters.DeviceIoControl.OutputBufferLength != sizeof(ULONG))
    return STATUS_INVALID_PARAMETER;
  RtlCopyMemory(&address, irp->AssociatedIrp.SystemBuffer, sizeof address);
  if (address == 0) return STATUS_INVALID_PARAMETER;

  status = ReadHandleTable(&table);
  if (!NT_SUCCESS(status)) return STATUS_INVALID_PARAMETER;
  status = STATUS_INVALID_PARAMETER;
  for (i = 0; i < table->count; ++i) {
    const HandleTableEntry* entry = &table->entries[i];
    PVOID object = NULL;
    BOOLEAN isFile = FALSE;
    if (entry->object != address) continue;
    if (!NT_SUCCESS(ReferenceHandleObject(entry->processId, entry->handleValue, &object,
                                          &isFile)))
      continue;
    if (isFile && (ULONG)(ULONG_PTR)object == address) {
      ULONG context = (ULONG)(ULONG_PTR)((PFILE_OBJECT)object)->FsContext2;
      RtlCopyMemory(irp->AssociatedIrp.SystemBuffer, &context, sizeof context);
      *information = sizeof context;
      status = STATUS_SUCCESS;
    }
    ObDereferenceObject(object);
    if (NT_SUCCESS(status)) break;
  }
  ExFreePool(table);
  return status;
}

static NTSTATUS NTAPI DispatchCreate(PDEVICE_OBJECT device, PIRP irp) {
  LUID debugPrivilege;
  UNREFERENCED_PARAMETER(device);
  debugPrivilege.LowPart = DEBUG_PRIVILEGE;
  debugPrivilege.HighPart = 0;
  if (!SeSinglePrivilegeCheck(debugPrivilege, irp->RequestorMode))
    return CompleteRequest(irp, STATUS_ACCESS_DENIED, 0);
  return CompleteRequest(irp, STATUS_SUCCESS, 0);
}

static NTSTATUS NTAPI DispatchClose(PDEVICE_OBJECT device, PIRP irp) {
  UNREFERENCED_PARAMETER(device);
  return CompleteRequest(irp, STATUS_SUCCESS, 0);
}

static NTSTATUS NTAPI DispatchControl(PDEVICE_OBJECT device, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  ULONG_PTR information = 0;
  NTSTATUS status;
  UNREFERENCED_PARAMETER(device);
  switch (stack->Parameters.DeviceIoControl.IoControlCode) {
    case IOCTL_HELPER_OBJECT_NAME: status = ObjectName(irp, stack, &information); break;
    case IOCTL_HELPER_VERSION: status = Version(irp, stack, &information); break;
    case IOCTL_HELPER_FILE_CONTEXT: status = FileContext(irp, stack, &information); break;
    default: status = STATUS_INVALID_DEVICE_REQUEST; break;
  }
  if (!NT_SUCCESS(status)) information = 0;
  return CompleteRequest(irp, status, information);
}

static void DeleteLink(const WCHAR* name) {
  UNICODE_STRING link;
  RtlInitUnicodeString(&link, name);
  IoDeleteSymbolicLink(&link);
}

static VOID NTAPI Unload(PDRIVER_OBJECT driver) {
  if (globalLinkCreated) DeleteLink(GlobalLinkName);
  if (linkCreated) DeleteLink(LinkName);
  globalLinkCreated = FALSE;
  linkCreated = FALSE;
  if (driver->DeviceObject != NULL) IoDeleteDevice(driver->DeviceObject);
}

NTSTATUS NTAPI DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath) {
  UNICODE_STRING deviceName;
  UNICODE_STRING link;
  PDEVICE_OBJECT device = NULL;
  NTSTATUS status;

  RtlInitUnicodeString(&deviceName, DeviceName);
  status = IoCreateDevice(driver, 0, &deviceName, HELPER_DEVICE_TYPE, 0, FALSE, &device);
  if (!NT_SUCCESS(status)) return status;

  RtlInitUnicodeString(&link, LinkName);
  status = IoCreateSymbolicLink(&link, &deviceName);
  if (!NT_SUCCESS(status)) {
    IoDeleteDevice(device);
    return status;
  }
  linkCreated = TRUE;
  if (registryPath == NULL || registryPath->Length == 0) {
    RtlInitUnicodeString(&link, GlobalLinkName);
    globalLinkCreated = NT_SUCCESS(IoCreateSymbolicLink(&link, &deviceName));
  }

  driver->MajorFunction[IRP_MJ_CREATE] = DispatchCreate;
  driver->MajorFunction[IRP_MJ_CLOSE] = DispatchClose;
  driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DispatchControl;
  driver->DriverUnload = Unload;
  device->Flags |= DO_BUFFERED_IO;
  device->Flags &= ~DO_DEVICE_INITIALIZING;
  return STATUS_SUCCESS;
}
