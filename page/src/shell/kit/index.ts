export { Button, buttonVariants, type ButtonProps, type ButtonVariant } from "./Button";
export { PageHeader, PageFrame, type PageHeaderProps } from "./PageHeader";
export { formatBytes, formatAge, shortId, compareNames } from "./format";
export { DialogFrame, DialogLayer, type DialogFrameProps } from "./DialogFrame";
export { ResourceTable, ResourceRow, ResourceCell, ActionsCell, ActionButton } from "./ResourceTable";
export { RemoveConfirm, useRemoveMark } from "./RemoveConfirm";
export { StatusDot } from "./StatusDot";
export { LoadingBlock, ErrorBlock, EmptyBlock, rejectionText } from "./blocks";
