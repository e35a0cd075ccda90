/*
 * Wraps DXGI desktop duplication of one monitor. The opening function finds the output whose
 * desktop rectangle equals the requested one and builds a device on its adapter. A wait then
 * copies each newly presented frame into a texture kept on the card, and a take moves the wanted
 * pixels through a staging texture the processor can map. A pending-change flag links the two: it
 * ends a wait and is cleared by a successful take. The pixels handed out point into the mapped
 * staging texture, so they last only until it is unmapped.
 */
#include "platform/win32/duplication_dxgi.h"

// First: the Direct3D headers include <windows.h> too.
#include "platform/win32/windows_lean.h"

#include <d3d11.h>
#include <dxgi1_2.h>
#include <wrl/client.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "platform/win32/system_error_text.h"

namespace quillon {
namespace {

using Microsoft::WRL::ComPtr;
using std::chrono::milliseconds;

std::string hr_text(HRESULT hr) { return system_error_text(static_cast<std::uint32_t>(hr)); }

// Holds at most one mapping of the staging texture at a time. Nothing here locks, and the
// immediate context is not thread-safe, so calls must come one after another.
class DxgiDuplication final : public DesktopDuplication {
 public:
  DxgiDuplication(ComPtr<ID3D11Device> device, ComPtr<ID3D11DeviceContext> context,
                  ComPtr<IDXGIOutputDuplication> duplication, std::uint32_t width, std::uint32_t height)
      : device_(std::move(device)),
        context_(std::move(context)),
        duplication_(std::move(duplication)),
        width_(width),
        height_(height) {}
  // Unmaps while the context and the staging texture are still alive; the members are released
  // only after this body has run.
  ~DxgiDuplication() override { release_frame(); }
  DxgiDuplication(const DxgiDuplication&) = delete;
  DxgiDuplication& operator=(const DxgiDuplication&) = delete;

  void set_regions(const std::vector<ScreenRect>& regions) override {
    if (regions == regions_) return;
    regions_ = regions;
    changed_ = true;  // the kept desktop has them: a take shows them at once
  }

  // Every desktop frame is copied on the graphics card into a texture of our
  // own and handed back to the system at once; only a take brings the read
  // regions over to the processor.
  Result<ScreenChange> wait_for_change(milliseconds timeout) override {
    ScreenChange out;
    out.width = width_;
    out.height = height_;
    const auto until = std::chrono::steady_clock::now() + timeout;
    // A change not yet taken skips the loop, so repeated waits return at once until a take
    // succeeds. With a zero timeout and no pending change, one frame is still asked for.
    while (!changed_) {
      const auto left = std::chrono::duration_cast<milliseconds>(until - std::chrono::steady_clock::now());
      DXGI_OUTDUPL_FRAME_INFO info{};
      ComPtr<IDXGIResource> resource;
      const HRESULT hr =
          duplication_->AcquireNextFrame(static_cast<UINT>(std::max<long long>(left.count(), 0)), &info, &resource);
      // Running out of time is no error: the result simply says that nothing changed.
      if (hr == DXGI_ERROR_WAIT_TIMEOUT) break;
      // After this the duplication yields no more frames and a new one has to be opened. The
      // separate error kind lets the caller tell this from other failures.
      if (hr == DXGI_ERROR_ACCESS_LOST) return make_error(ErrorKind::AccessLost, "ACCESS_LOST");
      if (FAILED(hr)) return make_error(hr_text(hr));
      // Only a new desktop picture counts; pointer moves alone do not. The
      // first frame is the desktop as it is.
      Result<void> kept;
      if (info.LastPresentTime.QuadPart != 0 || !desktop_) kept = keep(resource.Get());
      // Handed back before the result of the copy is checked, so a failed copy does not leave the
      // frame held; the next acquire would fail while it was.
      duplication_->ReleaseFrame();
      if (!kept) return kept.error();
      // Frames that carry only pointer moves do not prolong the wait beyond its deadline.
      if (std::chrono::steady_clock::now() >= until) break;
    }
    out.changed = changed_;
    return out;
  }

  Result<DesktopImage> take() override {
    // The staging texture must be unmapped before the card may copy into it. This also ends the
    // life of the pixels from the previous take.
    release_frame();
    if (!desktop_) return make_error(std::string("no desktop picture yet"));
    // Made on the first take and again after a size change. Size and format come from the kept
    // desktop, as a copy between textures requires; a staging texture may not have bind flags.
    if (!staging_) {
      D3D11_TEXTURE2D_DESC desc{};
      desktop_->GetDesc(&desc);
      desc.Usage = D3D11_USAGE_STAGING;
      desc.BindFlags = 0;
      desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
      desc.MiscFlags = 0;
      if (HRESULT hr = device_->CreateTexture2D(&desc, nullptr, &staging_); FAILED(hr)) {
        return make_error("CreateTexture2D: " + hr_text(hr));
      }
    }
    if (regions_.empty()) {
      context_->CopyResource(staging_.Get(), desktop_.Get());
    } else {
      for (const ScreenRect& r : regions_) {
        // Right and bottom are exclusive. Each region lands at its own desktop position in the
        // staging texture, so the same coordinates serve for reading; pixels outside the regions
        // may be old or undefined.
        const D3D11_BOX box{static_cast<UINT>(r.left),  static_cast<UINT>(r.top),    0,
                            static_cast<UINT>(r.right), static_cast<UINT>(r.bottom), 1};
        context_->CopySubresourceRegion(staging_.Get(), 0, box.left, box.top, 0, desktop_.Get(), 0, &box);
      }
    }
    D3D11_MAPPED_SUBRESOURCE mapped{};
    // Without the do-not-wait flag, this blocks until the card has finished the copies queued
    // above.
    if (HRESULT hr = context_->Map(staging_.Get(), 0, D3D11_MAP_READ, 0, &mapped); FAILED(hr)) {
      return make_error("Map: " + hr_text(hr));
    }
    mapped_ = true;
    // Cleared only once the pixels can be read; an earlier failure leaves the change pending for
    // another take.
    changed_ = false;
    DesktopImage out;
    out.width = width_;
    out.height = height_;
    const auto* base = static_cast<const std::uint8_t*>(mapped.pData);
    if (regions_.empty()) {
      out.data = base;
      out.row_pitch = mapped.RowPitch;
      return out;
    }
    for (const ScreenRect& r : regions_) {
      // Four bytes per pixel, and the pitch is that of the whole texture, not of the region. With
      // a pitch of 7680, a region at left 10, top 2 starts at byte 2 * 7680 + 10 * 4 = 15400.
      out.parts.push_back(
          {r, base + static_cast<std::size_t>(r.top) * mapped.RowPitch + static_cast<std::size_t>(r.left) * 4,
           mapped.RowPitch});
    }
    return out;
  }

  // Does nothing when nothing is mapped, so it may be called repeatedly.
  void release_frame() override {
    if (mapped_) context_->Unmap(staging_.Get(), 0);
    mapped_ = false;
  }

 private:
  // Copies the acquired desktop into our texture, made anew when its size changes.
  Result<void> keep(IDXGIResource* resource) {
    ComPtr<ID3D11Texture2D> frame;
    if (resource == nullptr) return make_error(std::string("No resource"));
    if (HRESULT hr = resource->QueryInterface(IID_PPV_ARGS(&frame)); FAILED(hr)) {
      return make_error("cast texture: " + hr_text(hr));
    }
    D3D11_TEXTURE2D_DESC desc{};
    frame->GetDesc(&desc);
    if (desktop_) {
      D3D11_TEXTURE2D_DESC have{};
      desktop_->GetDesc(&have);
      if (have.Width != desc.Width || have.Height != desc.Height) {
        // Unmap first, as the mapped texture is about to be dropped. The next take makes a staging
        // texture of the new size.
        release_frame();
        desktop_.Reset();
        staging_.Reset();
      }
    }
    if (!desktop_) {
      // Width, height and format stay those of the frame, so the whole-resource copy below is
      // allowed; the rest is reset to a plain texture on the card.
      desc.MipLevels = 1;
      desc.ArraySize = 1;
      desc.SampleDesc = {1, 0};
      desc.Usage = D3D11_USAGE_DEFAULT;
      desc.BindFlags = 0;
      desc.CPUAccessFlags = 0;
      desc.MiscFlags = 0;
      if (HRESULT hr = device_->CreateTexture2D(&desc, nullptr, &desktop_); FAILED(hr)) {
        return make_error("CreateTexture2D: " + hr_text(hr));
      }
    }
    context_->CopyResource(desktop_.Get(), frame.Get());
    changed_ = true;
    return {};
  }

  ComPtr<ID3D11Device> device_;
  ComPtr<ID3D11DeviceContext> context_;
  ComPtr<IDXGIOutputDuplication> duplication_;
  std::uint32_t width_, height_;
  std::vector<ScreenRect> regions_;  // monitor pixels; empty: all of it
  ComPtr<ID3D11Texture2D> desktop_;  // the latest desktop picture, on the card
  ComPtr<ID3D11Texture2D> staging_;  // what the processor reads, same size
  bool mapped_ = false;
  // set by a kept frame or new regions, cleared by a take
  bool changed_ = false;
};

}  // namespace

Result<std::unique_ptr<DesktopDuplication>> open_dxgi_duplication(const ScreenRect& monitor) {
  ComPtr<IDXGIFactory1> factory;
  if (HRESULT hr = CreateDXGIFactory1(IID_PPV_ARGS(&factory)); FAILED(hr)) {
    return make_error("CreateDXGIFactory1: " + hr_text(hr));
  }
  ComPtr<IDXGIAdapter1> adapter;
  ComPtr<IDXGIOutput> output;
  // The inner break leaves only the output loop; the condition here then stops the search through
  // the adapters.
  for (UINT a = 0; !output; ++a) {
    ComPtr<IDXGIAdapter1> candidate;
    if (factory->EnumAdapters1(a, &candidate) == DXGI_ERROR_NOT_FOUND) break;
    DXGI_ADAPTER_DESC1 desc{};
    if (HRESULT hr = candidate->GetDesc1(&desc); FAILED(hr)) return make_error("GetDesc1: " + hr_text(hr));
    if ((desc.Flags & DXGI_ADAPTER_FLAG_REMOTE) != 0) continue;
    for (UINT o = 0;; ++o) {
      ComPtr<IDXGIOutput> out;
      if (candidate->EnumOutputs(o, &out) == DXGI_ERROR_NOT_FOUND) break;
      DXGI_OUTPUT_DESC od{};
      if (HRESULT hr = out->GetDesc(&od); FAILED(hr)) return make_error("GetDesc: " + hr_text(hr));
      const RECT& r = od.DesktopCoordinates;
      // All four edges must match exactly; a rectangle that merely overlaps a monitor finds
      // nothing.
      if (ScreenRect{r.left, r.top, r.right, r.bottom} == monitor) {
        adapter = candidate;
        output = out;
        break;
      }
    }
  }
  if (!output) return make_error(ErrorKind::NotFound, "No monitor found for game window");

  // A duplication needs a device on the adapter that drives the output.
  ComPtr<ID3D11Device> device;
  ComPtr<ID3D11DeviceContext> context;
  // With an explicit adapter the driver type has to be UNKNOWN; any other makes the call fail.
  if (HRESULT hr = D3D11CreateDevice(adapter.Get(), D3D_DRIVER_TYPE_UNKNOWN, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                                     &device, nullptr, &context);
      FAILED(hr)) {
    return make_error("D3D11CreateDevice: " + hr_text(hr));
  }
  if (!device) return make_error(std::string("No device"));
  if (!context) return make_error(std::string("No context"));
  ComPtr<IDXGIOutput1> output1;
  // DuplicateOutput belongs to the DXGI 1.2 interface, so a system without it fails here.
  if (HRESULT hr = output.As(&output1); FAILED(hr)) return make_error("cast: " + hr_text(hr));
  ComPtr<IDXGIOutputDuplication> duplication;
  if (HRESULT hr = output1->DuplicateOutput(device.Get(), &duplication); FAILED(hr)) {
    return make_error("DuplicateOutput: " + hr_text(hr));
  }
  DXGI_OUTDUPL_DESC dd{};
  duplication->GetDesc(&dd);
  return std::unique_ptr<DesktopDuplication>(std::make_unique<DxgiDuplication>(
      std::move(device), std::move(context), std::move(duplication), dd.ModeDesc.Width, dd.ModeDesc.Height));
}

}  // namespace quillon
