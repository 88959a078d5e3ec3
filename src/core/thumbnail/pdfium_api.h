#pragma once
// The part of the PDFium C interface that the PDF thumbnail binding calls, declared here so
// the program needs no PDFium headers at build time. Names, types and calling conventions are
// PDFium's, so a real PDFium build and the bundled stand-in load the same way.

#include <cstdint>

extern "C" {

typedef struct fpdf_document_t__* FPDF_DOCUMENT;
typedef struct fpdf_page_t__* FPDF_PAGE;
typedef struct fpdf_bitmap_t__* FPDF_BITMAP;
typedef struct fpdf_form_handle_t__* FPDF_FORMHANDLE;
typedef int FPDF_BOOL;
typedef unsigned long FPDF_DWORD;
typedef const char* FPDF_BYTESTRING;

// Random access to the document's bytes; m_GetBlock returns non-zero on success.
typedef struct FPDF_FILEACCESS {
    unsigned long m_FileLen;
    int (*m_GetBlock)(void* param, unsigned long position, unsigned char* pBuf, unsigned long size);
    void* m_Param;
} FPDF_FILEACCESS;

// The form-fill information record. Only `version` is set; every callback and field after it
// stays empty (zero). The tail is sized well past the largest layout PDFium reads, so the
// library only ever reads zeros after `version`.
typedef struct FPDF_FORMFILLINFO {
    int version;
    void* callbacks_and_fields[64];
} FPDF_FORMFILLINFO;

}  // extern "C"

namespace tamsorel::pdfium {

// FPDF_GetLastError values.
inline constexpr unsigned long kErrSuccess = 0;
inline constexpr unsigned long kErrUnknown = 1;
inline constexpr unsigned long kErrFile = 2;
inline constexpr unsigned long kErrFormat = 3;
inline constexpr unsigned long kErrPassword = 4;
inline constexpr unsigned long kErrSecurity = 5;
inline constexpr unsigned long kErrPage = 6;

// FPDFBitmap_CreateEx formats.
inline constexpr int kBitmapBgra = 4;

// FPDF_RenderPageBitmap flags.
inline constexpr int kRenderAnnotations = 0x01;
inline constexpr int kRenderReverseByteOrder = 0x10;  // bytes red, green, blue, alpha

// FPDF_GetFormType value for a document without a form.
inline constexpr int kFormTypeNone = 0;

using InitLibraryFn = void (*)();
using LoadCustomDocumentFn = FPDF_DOCUMENT (*)(FPDF_FILEACCESS*, FPDF_BYTESTRING);
using GetLastErrorFn = unsigned long (*)();
using InitFormFillEnvironmentFn = FPDF_FORMHANDLE (*)(FPDF_DOCUMENT, FPDF_FORMFILLINFO*);
using GetFormTypeFn = int (*)(FPDF_DOCUMENT);
using ExitFormFillEnvironmentFn = void (*)(FPDF_FORMHANDLE);
using GetPageCountFn = int (*)(FPDF_DOCUMENT);
using LoadPageFn = FPDF_PAGE (*)(FPDF_DOCUMENT, int);
using GetPageSizeFFn = float (*)(FPDF_PAGE);
using BitmapCreateExFn = FPDF_BITMAP (*)(int width, int height, int format, void* first_scan, int stride);
using BitmapFillRectFn = FPDF_BOOL (*)(FPDF_BITMAP, int left, int top, int width, int height, FPDF_DWORD color);
using RenderPageBitmapFn = void (*)(FPDF_BITMAP, FPDF_PAGE, int start_x, int start_y, int size_x, int size_y,
                                    int rotate, int flags);
using FFLDrawFn = void (*)(FPDF_FORMHANDLE, FPDF_BITMAP, FPDF_PAGE, int start_x, int start_y, int size_x,
                           int size_y, int rotate, int flags);
using BitmapGetBufferFn = void* (*)(FPDF_BITMAP);
using BitmapGetIntFn = int (*)(FPDF_BITMAP);
using ClosePageFn = void (*)(FPDF_PAGE);
using CloseDocumentFn = void (*)(FPDF_DOCUMENT);
using BitmapDestroyFn = void (*)(FPDF_BITMAP);

}  // namespace tamsorel::pdfium
