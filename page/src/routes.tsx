import { Navigate, Route, Routes } from "react-router";
import { ContainersPage } from "./docker/ContainersPage";
import { DashboardPage } from "./docker/DashboardPage";
import { ImagesPage } from "./docker/ImagesPage";
import { VolumesPage } from "./docker/VolumesPage";
import { AppLayout } from "./shell/AppLayout";

/** "/" leads to the dashboard; an address matching none of these renders nothing at all. */
export function AppRoutes() {
  return (
    <Routes>
      <Route element={<AppLayout />}>
        <Route index element={<Navigate to="/dashboard" replace />} />
        <Route path="dashboard" caseSensitive element={<DashboardPage />} />
        <Route path="containers" caseSensitive element={<ContainersPage />} />
        <Route path="images" caseSensitive element={<ImagesPage />} />
        <Route path="volumes" caseSensitive element={<VolumesPage />} />
      </Route>
    </Routes>
  );
}
