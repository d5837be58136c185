import { Navigate, Route, Routes } from "react-router";
import { AppLayout } from "./shell/AppLayout";
import { PageFrame, PageHeader } from "./shell/kit/PageHeader";

// Stands in for a page until its area draws it: the header with the page's title.
function TitleOnlyPage({ title }: { title: string }) {
  return <PageFrame header={<PageHeader title={title} />} />;
}

/** "/" leads to the dashboard; an address matching none of these renders nothing at all. */
export function AppRoutes() {
  return (
    <Routes>
      <Route element={<AppLayout />}>
        <Route index element={<Navigate to="/dashboard" replace />} />
        <Route path="dashboard" element={<TitleOnlyPage title="Dashboard" />} />
        <Route path="containers" element={<TitleOnlyPage title="Containers" />} />
        <Route path="images" element={<TitleOnlyPage title="Images" />} />
        <Route path="volumes" element={<TitleOnlyPage title="Volumes" />} />
      </Route>
    </Routes>
  );
}
