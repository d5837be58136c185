export { invoke, listen, startDragging } from "../../test/bridgeFake";
